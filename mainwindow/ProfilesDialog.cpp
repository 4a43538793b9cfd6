/*
 * Builds and runs the modeless dialog that picks, creates, updates, renames and deletes search
 * profiles. The constructor creates the controls and then fills them from the store; after that
 * the handlers call the functions of Profiles.h, refill the combo box and rebuild the main
 * window's load menu. CurrentProfileName holds the profile last selected, while the combo box text
 * may have been edited since, and the difference between the two turns an update into a rename.
 * fProfiles marks the open instance and is cleared on closing as well as on destruction.
 */
#include "mainwindow/ProfilesDialog.h"

#include "foundation/Lang.h"
#include "foundation/Logs.h"
#include "foundation/MsgDlg.h"
#include "foundation/ThemesKeys.h"
#include "mainwindow/Main.h"
#include "mainwindow/Profiles.h"

using namespace ui;

TfProfiles* fProfiles = nullptr;

namespace {

// The form is passed as owner whatever the parent is, so controls placed inside pTop belong to the
// form too.
template <class T>
T* Mk(TForm* f, TWinControl* parent, const char16_t* name, int l, int t, int w, int h) {
  auto* c = new T(f);
  c->SetName(name);
  c->SetParent(parent);
  c->SetBounds(l, t, w, h);
  return c;
}

// Called at the end of the create, update and delete handlers, so the focus does not stay on the
// button just pressed.
void FocusOk(TfProfiles* d) {
  d->SetActiveControl(d->bOk);
}

}  // namespace

// The constructor runs to its end before fProfiles is assigned, so code reached from Init still
// finds it null. A dialog that is already open is left as it is, without a refill.
bool ShowProfilesDialog() {
  if (fProfiles) return true;
  fProfiles = new TfProfiles(Application);
  fProfiles->Show();
  return false;
}

// The order matters: Init works through control pointers that hold no valid address until
// BuildComponents has set them.
TfProfiles::TfProfiles(TComponent* owner) : TForm(owner) {
  BuildComponents();
  Init();
}

// FormClose may have cleared the pointer earlier and a newer dialog may be open by now; the
// comparison keeps the older form from clearing the newer one's entry.
TfProfiles::~TfProfiles() {
  if (fProfiles == this) fProfiles = nullptr;
}

void TfProfiles::BuildComponents() {
  SetName(u"fProfiles");
  SetBorderStyle(bsDialog);
  SetPosition(poMainFormCenter);
  SetClientWidth(539);
  SetClientHeight(261);
  Font()->SetName(u"Tahoma");
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };

  pTop = Mk<TPanel>(this, this, u"pTop", 0, 0, 539, 201);
  pTop->SetAlign(alTop);
  pTop->SetBevelOuter(bvNone);
  pTop->SetShowCaption(false);
  pTop->SetColor(clWindow);
  pTop->SetParentBackground(false);

  lProfiles = Mk<TLabel>(this, pTop, u"lProfiles", 16, 14, 385, 17);
  cbxProfiles = Mk<TComboBox>(this, pTop, u"cbxProfiles", 16, 34, 385, 23);
  // This style leaves the edit part writable, which is how a new name is entered; create and
  // update read that text.
  cbxProfiles->SetStyle(csDropDown);
  cbxProfiles->SetDropDownCount(15);
  cbxProfiles->OnSelect = [this](TObject* s) { cbxProfilesClick(s); };
  cbLoadDirs = Mk<TCheckBox>(this, pTop, u"cbLoadDirs", 16, 68, 385, 19);
  cbDefaultProfile = Mk<TCheckBox>(this, pTop, u"cbDefaultProfile", 16, 94, 385, 19);
  bCreateNewProfile = Mk<TButton>(this, pTop, u"bCreateNewProfile", 16, 150, 129, 35);
  bUpdateProfile = Mk<TButton>(this, pTop, u"bUpdateProfile", 154, 150, 129, 35);
  bDeleteProfile = Mk<TButton>(this, pTop, u"bDeleteProfile", 292, 150, 129, 35);
  bCreateNewProfile->OnClick = [this](TObject* s) { bCreateNewProfileClick(s); };
  bUpdateProfile->OnClick = [this](TObject* s) { bUpdateProfileClick(s); };
  bDeleteProfile->OnClick = [this](TObject* s) { bDeleteProfileClick(s); };
  imProfiles = Mk<TImage>(this, pTop, u"imProfiles", 424, 34, 100, 100);
  imProfiles->SetCenter(true);
  imProfiles->SetProportional(true);

  // Placed in the strip below pTop: the panel ends at 201 and the client area at 261, so a height
  // of 32 from 215 leaves 14 pixels above and below.
  bOk = Mk<TButton>(this, this, u"bOk", 424, 215, 100, 32);
  bOk->SetDefault(true);
  bOk->OnClick = [this](TObject* s) { bOkClick(s); };
}

void TfProfiles::Init() {
  // The theme's font.
  ApplyFontSpec(Font(), ThemeValues.DefaultFont, FONT_PART_ALL, 1.0f);
  if (ThemeValues.DefaultFont.Name == u"Segoe Print") cbLoadDirs->SetTop(cbLoadDirs->Top() + 3);
  // Hints as in the main window.
  SetShowHint(fMain && fMain->ShowHint());
  // Texts.
  SetCaption(LangText(12000));
  lProfiles->SetCaption(LangText(12002) + LangText(213));
  cbLoadDirs->SetCaption(LangText(12014));
  bCreateNewProfile->SetCaption(LangText(12008));
  bUpdateProfile->SetCaption(LangText(12010));
  bDeleteProfile->SetCaption(LangText(12006));
  bOk->SetCaption(LangText(123));
  cbDefaultProfile->SetCaption(LangText(12018));
  // A hidden box keeps its state, and WriteLoadDirs still stores it.
  cbLoadDirs->SetVisible(LangTextExists(12014));
  // Colours.
  pTop->SetColor(ThemeValues.ColorMsgBoxTopBack);
  SetColor(ThemeValues.ColorMsgBoxBottomBack);
  // The profiles, the checked one selected (else the default one).
  FillProfileList();
  // ProfileItemName gives the bare name; a caption may end in "[Ctrl+n]", which no list entry
  // would match.
  if (TMenuItem* item = GetCheckedProfileItem()) SelectProfile(ProfileItemName(item));
  else SelectProfile(GetDefaultProfile(true));
}

// Empties the typed text too, so a caller copies Text() first and calls SelectProfile afterwards
// to show a name again.
void TfProfiles::FillProfileList() {
  cbxProfiles->Items()->Clear();
  cbxProfiles->SetText(u"");
  std::vector<UnicodeString> list;
  GetProfileList(list);
  for (const UnicodeString& n : list) cbxProfiles->Items()->Add(n);
}

// Only updates the dialog; the main form keeps its values, unlike with ApplyProfile. The list is
// matched exactly, letter case included.
void TfProfiles::SelectProfile(const UnicodeString& name) {
  for (int i = 0; i < cbxProfiles->Items()->Count(); ++i)
    if (cbxProfiles->Items()->Strings(i) == name) {
      cbxProfiles->SetItemIndex(i);
      break;
    }
  cbDefaultProfile->SetChecked(name == GetDefaultProfile(true));
  ReadLoadDirs(name);
  CurrentProfileName = name;
}

void TfProfiles::ReadLoadDirs(const UnicodeString& name) {
  bool on = false;
  if (ReadProfileLoadDirs(name, on)) cbLoadDirs->SetChecked(on);
}

void TfProfiles::WriteLoadDirs(const UnicodeString& name) { WriteProfileLoadDirs(name, cbLoadDirs->Checked()); }

// Loads into the main form at once, so picking an entry takes effect before OK is pressed.
void TfProfiles::ApplyProfile(const UnicodeString& name) {
  LoadProfile(name);
  ReadLoadDirs(name);
  cbDefaultProfile->SetChecked(name == GetDefaultProfile(true));
}

void TfProfiles::cbxProfilesClick(TObject*) {
  CurrentProfileName = cbxProfiles->ItemText();
  ApplyProfile(CurrentProfileName);
}

bool TfProfiles::CheckName(const UnicodeString& name) {
  if (IsValidProfileName(name)) return true;
  ShowMsgDlg(LangText(kProfileNameRefusedText), MSG_ERROR);
  return false;
}

void TfProfiles::bCreateNewProfileClick(TObject*) {
  const UnicodeString name = cbxProfiles->Text();
  if (name.empty() || !CheckName(name)) return;
  if (ProfileExists(name)) {
    ShowMsgDlg(LangText(12016), MSG_ERROR);
  } else {
    // Must precede WriteLoadDirs: if a value cannot be converted this raises before anything is
    // written, whereas WriteLoadDirs would make the key for a profile without values.
    SaveProfile(name);
    WriteLoadDirs(name);
    FillProfileList();
    SelectProfile(name);
    ShowMsgDlg(LangText(12022), MSG_INFORMATION);
  }
  if (fMain) BuildProfileMenu(fMain->miProfilesLoad);
  FocusOk(this);
}

void TfProfiles::bUpdateProfileClick(TObject*) {
  // With "Photos" selected, the text "Photos" overwrites it, "photos" replaces the spelling of the
  // same key, and "Music" writes a new key and then removes the old one.
  const UnicodeString oldName = CurrentProfileName;
  const UnicodeString newName = cbxProfiles->Text();
  if (ShowMsgDlg(LangText(12032), MSG_QUESTION) != mrYes) return;
  if (newName.empty() || !CheckName(newName)) return;
  if (oldName == newName) {
    SaveProfile(newName);
  } else if (SameProfileName(oldName, newName)) {
    // One key whatever the case: convert first, then the old spelling goes and the new one is written.
    CheckProfileConvertible();
    DeleteProfile(oldName);
    SaveProfile(newName);
  } else {
    // The new profile first: a failed conversion leaves the old one in place.
    SaveProfile(newName);
    DeleteProfile(oldName);
  }
  // SaveProfile does not write "LoadDirs", so a renamed profile has none until this call.
  WriteLoadDirs(newName);
  // Must come before SelectProfile, which sets the box from the stored default. An unticked box
  // leaves that default unchanged.
  if (cbDefaultProfile->Checked()) SetDefaultProfile(newName);
  FillProfileList();
  SelectProfile(newName);
  ShowMsgDlg(LangText(12026), MSG_INFORMATION);
  if (fMain) BuildProfileMenu(fMain->miProfilesLoad);
  FocusOk(this);
}

void TfProfiles::bDeleteProfileClick(TObject*) {
  const UnicodeString name = cbxProfiles->Text();
  // Keeping the last profile guarantees that the default has one to move to.
  if (cbxProfiles->Items()->Count() == 1) {
    ShowMsgDlg(LangText(12034), MSG_ERROR);
    return;
  }
  if (!ProfileExists(name)) {
    ShowMsgDlg(LangText(12028), MSG_ERROR);
    return;
  }
  if (ShowMsgDlg(LangText(12030), MSG_QUESTION) != mrYes) return;
  if (DeleteProfile(name) == 0) ShowMsgDlg(LangText(12024), MSG_INFORMATION);
  else ShowMsgDlg(LangText(15000), MSG_ERROR);
  // Also after a failed delete: a default naming the profile moves to the first one left.
  try {
    // The unvalidated name is needed: with validation, a default that was just deleted would
    // already come back as the first profile and the comparison would miss it.
    if (SameProfileName(GetDefaultProfile(false), name)) SetDefaultProfile(GetFirstProfile());
  } catch (const platform::Exception& e) {
    // Logged instead of passed on, so the list and the menu below still reflect the deletion.
    LogIfPresent(u"ProfilesDialog.cpp", __LINE__, u"bDeleteProfileClick", u"Default profile not written", LOG_ERROR,
                 e.Message);
  }
  FillProfileList();
  if (fMain) BuildProfileMenu(fMain->miProfilesLoad);
  FocusOk(this);
}

void TfProfiles::bOkClick(TObject*) {
  const UnicodeString name = cbxProfiles->Text();
  if (fMain && ProfileExists(name)) fMain->LoadProfileExact(name);
  Close();
}

// Clearing the pointer here lets ShowProfilesDialog build a new dialog without waiting for this
// form's destructor.
void TfProfiles::FormClose(TObject*, TCloseAction& action) {
  action = caFree;
  if (fProfiles == this) fProfiles = nullptr;
}
