// The main window's side of the profiles: the start profile, loading by name or menu item, the
// update of the current profile, and the events of the search configuration.
#include <cstdio>
#include <initializer_list>

#include "foundation/Lang.h"
#include "foundation/Logs.h"
#include "foundation/MsgDlg.h"
#include "mainwindow/Main.h"
#include "startup/FormZezer.h"
#include "mainwindow/Profiles.h"
#include "mainwindow/ProfilesDialog.h"
#include "mainwindow/MainTexts.h"
#include "platform/desktop.h"
#include "startup/CmdLine.h"
#include "startup/InitExe.h"

namespace {

const UnicodeString kFile = u"Main.cpp";

// Both link sources of the about page end here, and a link that IsOpenableWebLink refuses is
// dropped silently, with no message.
void OpenWebSiteLink(const UnicodeString& link) {
  if (IsOpenableWebLink(link)) platform::OpenWithDefaultProgram(link, 0);
}

}  // namespace

void TfMain::PrepareProfile() {
  // The step number is kept in a local, so the Begin and End entries match even if StepCounter
  // moves on in between.
  const int32_t s = ++StepCounter;
  LogIfPresent(kFile, __LINE__, u"PrepareProfile", u"Begin Step " + IntToStr(s), LOG_INIT, {}, -1);
  CreateFirstProfile();
  // The menu is built before any profile is loaded, because LoadProfileExact looks up the menu
  // item of the loaded name to check it.
  BuildProfileMenu(miProfilesLoad);
  if (CmdLineOptions.Profile.empty()) {
    LoadProfileExact(GetDefaultProfile(true));
  } else if (LoadProfileByName(CmdLineOptions.Profile) != 0) {
    // This flag makes CmdLineAutoStart return at once and keeps DestroyScanList from reporting a
    // search that was never started.
    CmdLineOptions.ProfileFailed = 1;
    const UnicodeString text = LangText(12028);
    // With nobody there to answer a dialog, the text goes to the log and to stderr instead.
    if (IsUnattendedRun()) {
      LogIfPresent(kFile, __LINE__, u"PrepareProfile", text, LOG_ERROR, CmdLineOptions.Profile, -1);
      std::fprintf(stderr, "zelkora: %s\n", platform::ToUtf8(text).c_str());
      std::fflush(stderr);
      // The close is queued so that this method can finish first. fMain is tested when the call
      // runs, as the window may be gone by then.
      if (CmdLineOptions.AutoClose && ui::Application)
        ui::Application->QueueCall([] {
          if (fMain) fMain->Close();
        });
    } else {
      ShowMsgDlg(text, MSG_ERROR);
    }
  }
  LogIfPresent(kFile, __LINE__, u"PrepareProfile", u"End Step " + IntToStr(s), LOG_INIT, {}, -1);
}

// Takes a menu caption or a typed name. Returns 0 on success, like the other load methods here.
int32_t TfMain::LoadProfileByName(const UnicodeString& text) { return LoadProfileExact(ProfileNameFromCaption(text)); }

// The menu item is checked only after a successful load, since UpdateCurrentProfile saves under
// the checked name.
int32_t TfMain::LoadProfileExact(const UnicodeString& name) {
  const int32_t r = LoadProfile(name);
  if (r == 0)
    if (ui::TMenuItem* item = FindProfileItem(name)) item->SetChecked(true);
  return r;
}

// A null item returns 1, which callers read as a failed load. miProfileItemClick relies on this
// when its cast of the sender gives null.
int32_t TfMain::LoadProfileItem(ui::TMenuItem* item) {
  if (!item) return 1;
  const int32_t r = LoadProfile(ProfileItemName(item));
  if (r == 0) item->SetChecked(true);
  return r;
}

void TfMain::miProfileItemClick(ui::TObject* sender) { LoadProfileItem(dynamic_cast<ui::TMenuItem*>(sender)); }

// With ask set, any answer but Yes leaves the stored profile as it was. The target is the profile
// checked in the menu.
void TfMain::UpdateCurrentProfile(bool ask) {
  if (ask && ShowMsgDlg(LangText(12216), MSG_QUESTION) != ui::mrYes) return;
  SaveProfile(GetCheckedProfileName());
}

void TfMain::miProfilesManageClick(ui::TObject*) { ShowProfilesDialog(); }

void TfMain::miProfileCurrentUpdateClick(ui::TObject*) { UpdateCurrentProfile(true); }

void TfMain::WireSearchConfig() {
  miProfilesManage->OnClick = [this](ui::TObject* s) { miProfilesManageClick(s); };
  miProfileCurrentUpdate->OnClick = [this](ui::TObject* s) { miProfileCurrentUpdateClick(s); };
  // The item is created only while the member is null, so a second call adds no duplicate. Its
  // handler is set outside the test and is wired either way.
  if (!miCriteriaFiltersUnselectAll) {
    miCriteriaFiltersUnselectAll = new ui::TMenuItem(this);
    miCriteriaFiltersUnselectAll->SetName(u"miCriteriaFiltersUnselectAll");
    miCriteriaFiltersUnselectAll->SetCaption(u"Unselect all");
    pmSelectParams->Items()->Add(miCriteriaFiltersUnselectAll);
  }
  miCriteriaFiltersUnselectAll->OnClick = [this](ui::TObject* s) { miCriteriaFiltersUnselectAllClick(s); };
  pmSelectParams->OnPopup = [this](ui::TObject* s) { pmSelectParamsPopup(s); };
  // Without this form the menu works but has no icons.
  if (fFormZezer) {
    pmSelectParams->SetImages(fFormZezer->ilPopupSelectParams);
    miScanConfigDefault->SetImageIndex(0);
    miProfiles->SetImageIndex(1);
    miCriteriaFiltersUnselectAll->SetImageIndex(2);
  }
  // the menu of the configuration area: on its tabs and on the background of its pages
  for (ui::TControl* c : std::initializer_list<ui::TControl*>{pcConfig, tsMode, tsCriteria, tsFilters})
    c->SetPopupMenu(pmSelectParams);
  // The language list and the site link, where the settings and about pages lack them.
  if (!cbLang) cbLang = dynamic_cast<ui::TComboBox*>(FindComponent(u"cbLang"));
  // A control already present under this name was adopted just above, so a new one is built only
  // when the layout has none.
  if (!cbLang) {
    auto* l = new ui::TLabel(this);
    l->SetName(u"lLang");
    l->SetParent(tsParamsGeneral);
    // the row under the date format and the delimiters, label and list side by side
    l->SetBounds(16, 114, 120, 17);
    cbLang = new ui::TComboBox(this);
    cbLang->SetName(u"cbLang");
    cbLang->SetParent(tsParamsGeneral);
    cbLang->SetBounds(150, 112, 200, 23);
    cbLang->SetStyle(ui::csDropDownList);
  }
  if (!llWebSite) llWebSite = dynamic_cast<ui::TLinkLabel*>(FindComponent(u"llWebSite"));
  if (!llWebSite) {
    llWebSite = new ui::TLinkLabel(this);
    llWebSite->SetName(u"llWebSite");
    llWebSite->SetParent(tsAbout);
    llWebSite->SetBounds(24, 80, 400, 17);
  }
  llWebSite->OnLinkClick = [](ui::TObject*, const UnicodeString& link) { OpenWebSiteLink(link); };
  WireScanConfigTab();
}
