/*
 * Keeps named sets of search settings in the registry, one key per profile below a common Profiles
 * key, which also holds the name of the default profile. One table of names and kinds drives both
 * directions: SaveProfile converts the main window's controls into a list of values and then
 * writes it, while LoadProfile reads value by value and sets each control at once. The LoadDirs
 * flag stands apart: it has its own reader and writer, and on loading it decides whether the
 * checked places are restored. The menu functions turn the sorted profile list into items and find
 * an item's profile name again.
 */
#include "mainwindow/Profiles.h"

#include <algorithm>

#include "foundation/Logs.h"
#include "foundation/ProgramFolders.h"
#include "mainwindow/Main.h"
#include "mainwindow/MainScan.h"
#include "mainwindow/SensibilitySlider.h"
#include "places/TreeEx.h"
#include "platform/registry.h"

namespace {

using K = TProfileValueKind;

const UnicodeString kFile = u"Profiles.cpp";

// Each name is the registry value's name and, for the kinds that look a control up, the control's
// name too. The kind decides how the value is converted and checked. The order counts: LoadProfile
// goes through it from the top and stops at the first failed read, and LoadDirs must stand before
// LoadPathsList, whose reading depends on it.
const std::vector<TProfileValue> kReadOrder = {
    {u"ScanMode", K::Mode},
    {u"sbImages", K::Button},
    {u"sbVideos", K::Button},
    {u"sbAudios", K::Button},
    {u"tbSensibility", K::Slider},
    {u"tsFilenameWildcards", K::Switch},
    {u"cobFilenameWildcards", K::Text},
    {u"cbFilenameWildcardsInv", K::Check},
    {u"tsPathWildcards", K::Switch},
    {u"mPathWildcards", K::Text},
    {u"cbPathWildcardsInv", K::Check},
    {u"cbPathWildcardsKeepTreeStruct", K::Check},
    {u"tsMinMaxFileDate", K::Switch},
    {u"leDateFrom", K::Text},
    {u"leDateTo", K::Text},
    {u"cbMinMaxFileDateInv", K::Check},
    {u"tsMinMaxFileSize", K::Switch},
    {u"lFileSizeMin", K::Text},
    {u"cbFileSizeMinUnit", K::List},
    {u"lFileSizeMax", K::Text},
    {u"cbFileSizeMaxUnit", K::List},
    {u"cbMinMaxFileSizeInv", K::Check},
    {u"cbFileName", K::Check},
    {u"eFileName", K::Number},
    {u"cbFileExt", K::Check},
    {u"eFileExt", K::Number},
    {u"cbFilePath", K::Check},
    {u"eFilePath", K::Number},
    {u"cbFileDay", K::Check},
    {u"eFileDay", K::Number},
    {u"cbFileDateTime", K::Check},
    {u"eFileDateTime", K::Number},
    {u"cmbFileDateTime", K::List},
    {u"cbFileSize", K::Check},
    {u"eFileSize", K::Number},
    {u"cmbFileSize", K::List},
    {u"cbAllFilesCRC", K::Check},
    {u"cbImageRotSym", K::Check},
    {u"cbImageNegative", K::Check},
    {u"cbImageProportion", K::Check},
    {u"eImageProportion", K::Number},
    {u"cbImageDimension", K::Check},
    {u"eImageDimension", K::Number},
    {u"cmbImageDimension", K::List},
    {u"cbImageOrientation", K::Check},
    {u"cmbImageOrientation", K::List},
    {u"cbImageMetadataDeviceName", K::Check},
    {u"eImageMetadataDeviceName", K::Number},
    {u"cbImageMetadataDay", K::Check},
    {u"eImageMetadataDay", K::Number},
    {u"cbImageMetadataDateTime", K::Check},
    {u"eImageMetadataDateTime", K::Number},
    {u"cmbImageMetadataDateTime", K::List},
    {u"cbImageMetadataGPS", K::Check},
    {u"eImageMetadataGPS", K::Number},
    {u"cmbImageMetadataGPS", K::List},
    {u"cbVideoProportion", K::Check},
    {u"eVideoProportion", K::Number},
    {u"cbVideoDimension", K::Check},
    {u"eVideoDimension", K::Number},
    {u"cmbVideoDimension", K::List},
    {u"cbVideoFPS", K::Check},
    {u"eVideoFPS", K::Number},
    {u"cbVideoBitrate", K::Check},
    {u"eVideoBitrate", K::Number},
    {u"cbVideoOrientation", K::Check},
    {u"cmbVideoOrientation", K::List},
    {u"cbVideoDuration", K::Check},
    {u"eVideoDuration", K::NumberText},
    {u"cbVideoCodec", K::Check},
    {u"cmbVideoDuration", K::List},
    {u"cbAudioMetadataTitle", K::Check},
    {u"eAudioMetadataTitle", K::NumberText},
    {u"cbAudioMetadataAlbum", K::Check},
    {u"eAudioMetadataAlbum", K::NumberText},
    {u"cbAudioMetadataArtist", K::Check},
    {u"eAudioMetadataArtist", K::NumberText},
    {u"cbAudioMetadataGenre", K::Check},
    {u"eAudioMetadataGenre", K::NumberText},
    {u"cbAudioMetadataComment", K::Check},
    {u"eAudioMetadataComment", K::NumberText},
    {u"cbAudioMetadataYear", K::Check},
    {u"eAudioMetadataYear", K::Number},
    {u"cbAudioSampleRate", K::Check},
    {u"eAudioSampleRate", K::NumberText},
    {u"cbAudioBitrate", K::Check},
    {u"eAudioBitrate", K::NumberText},
    {u"cbAudioDuration", K::Check},
    {u"cbAudioCodec", K::Check},
    {u"eAudioDuration", K::NumberText},
    {u"cmbAudioDuration", K::List},
    {u"LoadDirs", K::LoadDirs},
    {u"LoadPathsList", K::Places},
};

// Derives the order of writing from the order of reading. cbVideoCodec is taken out of its place
// and put directly after cbVideoDuration, so the written order is cbVideoDuration, cbVideoCodec,
// eVideoDuration, cmbVideoDuration. If cbVideoDuration were taken from the table, cbVideoCodec
// would no longer be saved. LoadDirs is left out, and the places are added once at the end.
std::vector<TProfileValue> MakeWriteOrder() {
  std::vector<TProfileValue> out;
  for (const TProfileValue& v : kReadOrder) {
    if (v.Kind == K::LoadDirs || v.Kind == K::Places) continue;
    if (UnicodeString(v.Name) == u"cbVideoCodec") continue;
    out.push_back(v);
    if (UnicodeString(v.Name) == u"cbVideoDuration") out.push_back({u"cbVideoCodec", K::Check});
  }
  out.push_back({u"LoadPathsList", K::Places});
  return out;
}

void Log(int32_t line, const UnicodeString& op, const UnicodeString& desc, int32_t level,
         const UnicodeString& dump = {}) {
  LogIfPresent(kFile, line, op, desc, level, dump, -1);
}

// The callers put a backslash in front of these paths when they open or delete a key.
UnicodeString ProfilesKey() { return GetRegistryKey() + u"\\Profiles"; }
UnicodeString ProfileKey(const UnicodeString& name) { return ProfilesKey() + u"\\" + name; }

// Gives null without a main window, for an unknown name and for a component of another type, so
// each caller has to test the result.
template <class T>
T* Control(const char16_t* name) {
  return fMain ? dynamic_cast<T*>(fMain->FindComponent(name)) : nullptr;
}

// Replaces the first letter, whichever it is, with "ud"; the name must not be empty.
ui::TUpDown* UpDownOf(const char16_t* edit) {
  // "eFileName" is held by "udFileName".
  return Control<ui::TUpDown>((u"ud" + UnicodeString(edit + 1)).c_str());
}

UnicodeString TextOf(const char16_t* name) {
  if (auto* m = Control<ui::TMemo>(name)) return m->Text();
  if (auto* c = Control<ui::TControl>(name)) return c->Text();
  return {};
}

void SetTextOf(const char16_t* name, const UnicodeString& text) {
  if (auto* m = Control<ui::TMemo>(name)) return m->SetText(text);
  if (auto* c = Control<ui::TControl>(name)) c->SetText(text);
}

// Puts the switch to `on`; a change runs its click handler, as the user's switch would.
void SetSwitch(ui::TToggleSwitch* s, bool on) {
  const ui::TToggleSwitchState want = on ? ui::tssOn : ui::tssOff;
  // A switch that already stands right returns before its handler runs. Otherwise the state is set
  // first, so that the handler sees the new one.
  if (!s || s->State() == want) return;
  s->SetState(want);
  if (s->OnClick) s->OnClick(s);
}

// One converted value, ready to be written.
struct Pending {
  UnicodeString Name;
  // Chooses the field that counts: Text when true, Number when false.
  bool IsText = false;
  int32_t Number = 0;
  UnicodeString Text;
};

// Declared here because SaveProfile and CheckProfileConvertible come before its body; the unnamed
// namespace further down is the same one.
std::vector<Pending> CollectProfileValues();

UnicodeString PlacesText() {
  UnicodeString text;
  if (!fMain || !fMain->TreeEx) return text;
  std::vector<TCheckedPlace> places;
  fMain->TreeEx->GetCheckedPaths(places);
  for (const TCheckedPlace& p : places) {
    // A partly checked folder comes back from its checked parts.
    if (p.FilesOnly) continue;
    // The list is stored as lines, so a path such as "A\nB" would come back as the two places "A"
    // and "B".
    if (p.Path.find_first_of(u"\r\n") != UnicodeString::npos) {
      Log(__LINE__, u"SaveProfile", u"A place holding a line break is not saved", LOG_WARNING, p.Path);
      continue;
    }
    text += p.Path + u"\r\n";
  }
  return text;
}

// Takes \r\n, a single \r or a single \n as a line end and drops empty lines: "A\r\n\r\nB" gives
// "A" and "B". The loop runs one step past the last character so that a final line without a line
// end is kept as well.
std::vector<UnicodeString> SplitLines(const UnicodeString& text) {
  std::vector<UnicodeString> lines;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == u'\r' || text[i] == u'\n') {
      if (i > start) lines.push_back(text.substr(start, i - start));
      if (i + 1 < text.size() && text[i] == u'\r' && text[i + 1] == u'\n') ++i;
      start = i + 1;
    }
  }
  return lines;
}

}  // namespace

const std::vector<TProfileValue>& ProfileReadOrder() { return kReadOrder; }

// Built at the first call and then kept, so the returned reference stays good for later callers.
const std::vector<TProfileValue>& ProfileWriteOrder() {
  static const std::vector<TProfileValue> order = MakeWriteOrder();
  return order;
}

bool SameProfileName(const UnicodeString& a, const UnicodeString& b) {
  return a.size() == b.size() && AnsiLowerCase(a) == AnsiLowerCase(b);
}

// A backslash separates registry keys, so a profile "A\B" would land as key B below key A. Blanks
// are refused at both ends but allowed inside.
bool IsValidProfileName(const UnicodeString& name) {
  if (name.empty()) return false;
  if (name.front() == u' ' || name.back() == u' ') return false;
  for (char16_t c : name)
    if (c == u'\\' || c < 0x20 || c == 0x7F) return false;
  return true;
}

// An unopened key leaves the list empty. The sorted order matters beyond display: it gives
// BuildProfileMenu its Ctrl digits and decides which profile counts as the first.
void GetProfileList(std::vector<UnicodeString>& list) {
  list.clear();
  platform::Registry reg;
  if (!reg.OpenKey(u"\\" + ProfilesKey(), true)) return;
  list = reg.GetKeyNames();
  std::stable_sort(list.begin(), list.end(),
                   [](const UnicodeString& a, const UnicodeString& b) { return CompareTextLocale(a, b) < 0; });
}

bool ProfileExists(const UnicodeString& name) {
  std::vector<UnicodeString> list;
  GetProfileList(list);
  return std::any_of(list.begin(), list.end(), [&](const UnicodeString& n) { return SameProfileName(n, name); });
}

// Without validation the stored name comes back as it is, even if its profile is gone. With it,
// the name is looked up in the list and returned in the list's spelling: a stored "holiday" finds
// "Holiday". An unreadable or unknown name falls back to the first profile, and to an empty text
// when there is none.
UnicodeString GetDefaultProfile(bool validate) {
  UnicodeString name;
  try {
    platform::Registry reg;
    if (reg.OpenKey(u"\\" + ProfilesKey(), false)) name = reg.ReadString(u"DefaultProfile");
  } catch (const platform::Exception&) {
    name.clear();
  }
  if (!validate) return name;
  std::vector<UnicodeString> list;
  GetProfileList(list);
  for (const UnicodeString& n : list)
    if (SameProfileName(n, name)) return n;
  return list.empty() ? UnicodeString() : list.front();
}

UnicodeString GetFirstProfile() {
  std::vector<UnicodeString> list;
  GetProfileList(list);
  return list.empty() ? UnicodeString() : list.front();
}

void SetDefaultProfile(const UnicodeString& name) {
  platform::Registry reg;
  if (reg.OpenKey(u"\\" + ProfilesKey(), true)) reg.WriteString(u"DefaultProfile", name);
}

void SaveProfile(const UnicodeString& name) {
  if (name.empty() || !fMain) return;
  if (!IsValidProfileName(name)) {
    Log(__LINE__, u"SaveProfile", u"Not a profile name", LOG_WARNING, name);
    return;
  }
  // Everything converted first: a failure leaves the stored profile as it was.
  const std::vector<Pending> values = CollectProfileValues();
  platform::Registry reg;
  if (!reg.OpenKey(u"\\" + ProfileKey(name), true)) return;
  // Values outside the write order stay as they are in the key, so saving over a profile keeps its
  // LoadDirs flag.
  for (const Pending& p : values) {
    if (p.IsText) reg.WriteString(p.Name, p.Text);
    else reg.WriteInteger(p.Name, p.Number);
  }
}

// Runs the same conversion as SaveProfile and drops the result, so a caller meets a conversion's
// exception before anything is written.
void CheckProfileConvertible() { CollectProfileValues(); }

namespace {

// Needs the main window, which the search mode is read from without a test. A control that is not
// found does not stop the collection: it counts as 0, as -1 for a list or as an empty text.
std::vector<Pending> CollectProfileValues() {
  std::vector<Pending> values;
  for (const TProfileValue& v : ProfileWriteOrder()) {
    Pending p;
    p.Name = v.Name;
    switch (v.Kind) {
      case K::Mode: p.Number = fMain->GetScanMode(); break;
      case K::Button: {
        auto* b = Control<ui::TSpeedButton>(v.Name);
        p.Number = b && b->Down() ? 1 : 0;
        break;
      }
      case K::Slider: p.Number = fMain->SensibilitySlider ? fMain->SensibilitySlider->Position() : 0; break;
      case K::Switch: {
        auto* s = Control<ui::TToggleSwitch>(v.Name);
        p.Number = s && s->IsOn() ? 1 : 0;
        break;
      }
      case K::Text:
        p.IsText = true;
        p.Text = TextOf(v.Name);
        break;
      case K::Check: {
        auto* c = Control<ui::TCheckBox>(v.Name);
        p.Number = c && c->Checked() ? 1 : 0;
        break;
      }
      case K::List: {
        auto* c = Control<ui::TComboBox>(v.Name);
        p.Number = c ? c->ItemIndex() : -1;
        break;
      }
      case K::Number: {
        auto* ud = UpDownOf(v.Name);
        p.Number = ud ? ud->Position() : 0;
        break;
      }
      // Taken from the edit's text, while K::Number takes the position of the up-down control.
      // LoadProfile treats both kinds alike and sets the up-down control.
      case K::NumberText: p.Number = StrToInt(TextOf(v.Name)); break;
      case K::Places:
        p.IsText = true;
        p.Text = PlacesText();
        break;
      // Goes on with the loop, not just out of the switch, so no value is added for this kind.
      case K::LoadDirs: continue;
    }
    values.push_back(std::move(p));
  }
  return values;
}

}  // namespace

// Returns 0 when the profile was read through and 1 when there is no main window or a read failed.
// Nothing is rolled back: controls set before a failure keep their new values.
int32_t LoadProfile(const UnicodeString& name) {
  if (!fMain) return 1;
  int32_t result = 0;
  // The value being read, for the log. It is empty before the first value and after the last, so a
  // missing key or a bad name gives 1 without a line in the log.
  UnicodeString at;
  try {
    platform::Registry reg(platform::RegAccess::Read);
    if (!IsValidProfileName(name) || !reg.OpenKeyReadOnly(u"\\" + ProfileKey(name)))
      throw platform::RegistryError(u"The profile's key does not exist");
    bool places = true;
    for (const TProfileValue& v : ProfileReadOrder()) {
      // With LoadDirs at 0 the loop ends here, and the checks in the folder tree stay exactly as
      // they were.
      if (v.Kind == K::Places && !places) break;
      at = v.Name;
      switch (v.Kind) {
        case K::Mode: {
          const int32_t m = reg.ReadInteger(v.Name);
          if (m >= 0 && m <= 2) fMain->SetScanMode(m);
          else Log(__LINE__, u"LoadProfile", u"Search mode ignored", LOG_WARNING, name + u": " + IntToStr(m));
          break;
        }
        case K::Button:
          if (auto* b = Control<ui::TSpeedButton>(v.Name)) b->SetDown(reg.ReadInteger(v.Name) != 0);
          break;
        case K::Slider: {
          const int32_t i = reg.ReadInteger(v.Name);
          TSensibilitySlider* s = fMain->SensibilitySlider.get();
          // A notch index runs from 0 to NotchCount() - 1. Anything else is logged and the slider
          // stays where it is; a missing slider is logged the same way.
          if (s && i >= 0 && i < s->NotchCount()) s->SetIndex(i);
          else Log(__LINE__, u"LoadProfile", u"Similarity ignored", LOG_WARNING, name + u": " + IntToStr(i));
          break;
        }
        case K::Switch: SetSwitch(Control<ui::TToggleSwitch>(v.Name), reg.ReadInteger(v.Name) != 0); break;
        case K::Text: SetTextOf(v.Name, reg.ReadString(v.Name)); break;
        case K::Check:
          if (auto* c = Control<ui::TCheckBox>(v.Name)) c->SetChecked(reg.ReadInteger(v.Name) != 0);
          break;
        case K::List: {
          const int32_t i = reg.ReadInteger(v.Name);
          auto* c = Control<ui::TComboBox>(v.Name);
          if (!c) break;
          // -1 stands for no choice and is accepted: a list of three entries takes -1 to 2.
          if (i >= -1 && i < c->Items()->Count()) c->SetItemIndex(i);
          else Log(__LINE__, u"LoadProfile", u"List choice ignored", LOG_WARNING,
                   name + u": " + UnicodeString(v.Name) + u"=" + IntToStr(i));
          break;
        }
        case K::Number:
        case K::NumberText: {
          const int32_t n = reg.ReadInteger(v.Name);
          ui::TUpDown* ud = UpDownOf(v.Name);
          if (!ud) break;
          if (n < ud->Min() || n > ud->Max())
            Log(__LINE__, u"LoadProfile", u"Tolerance limited to its range", LOG_WARNING,
                name + u": " + UnicodeString(v.Name) + u"=" + IntToStr(n));
          // A number out of range is moved to the nearer limit, not ignored: with limits of 0 and
          // 100, a stored 250 sets 100.
          ud->SetPosition(std::clamp(n, ud->Min(), ud->Max()));
          break;
        }
        case K::LoadDirs:
          places = reg.ReadInteger(v.Name) != 0;
          break;
        case K::Places: {
          // Read before the tree is cleared, so a failed read leaves the present checks alone. A
          // list that is read but empty leaves nothing checked.
          const std::vector<UnicodeString> paths = SplitLines(reg.ReadString(v.Name));
          if (fMain->TreeEx) {
            fMain->TreeEx->UncheckAll();
            // Each place not found is left out and named, in the log and to an unattended caller.
            for (const UnicodeString& place : paths) {
              if (place.empty() || fMain->TreeEx->CheckPath(place)) continue;
              const UnicodeString text = u"warning: the place \"" + platform::DisplayName(place) + u"\" of the profile \"" +
                                         name + u"\" was not found; it is left out of the search.";
              if (IsUnattendedStart()) UnattendedNotice(text);
              else Log(__LINE__, u"LoadProfile", u"Place not found is skipped", LOG_WARNING, text);
            }
          }
          break;
        }
      }
    }
    at.clear();
  } catch (const platform::Exception&) {
    result = 1;
    if (!at.empty()) Log(__LINE__, u"LoadProfile", u"Profile read stopped", LOG_WARNING, name + u": " + at);
  }
  // Runs after a failure too, because some controls may have changed by then.
  fMain->UpdateModeControls();
  return result;
}

// Gives 1 for a bad name, a failed deletion or an exception. The name test matters here: an empty
// name would leave just the path of the Profiles key, which holds all the profiles.
int32_t DeleteProfile(const UnicodeString& name) {
  if (!IsValidProfileName(name)) return 1;
  try {
    platform::Registry reg;
    return reg.DeleteKey(u"\\" + ProfileKey(name)) ? 0 : 1;
  } catch (const platform::Exception&) {
    return 1;
  }
}

void WriteProfileLoadDirs(const UnicodeString& name, bool loadDirs) {
  if (!IsValidProfileName(name)) return;
  platform::Registry reg;
  if (reg.OpenKey(u"\\" + ProfileKey(name), true)) reg.WriteInteger(u"LoadDirs", loadDirs ? 1 : 0);
}

// The result tells whether the flag could be read; on false, loadDirs keeps the value the caller
// gave it.
bool ReadProfileLoadDirs(const UnicodeString& name, bool& loadDirs) {
  if (!IsValidProfileName(name)) return false;
  try {
    platform::Registry reg(platform::RegAccess::Read);
    if (!reg.OpenKeyReadOnly(u"\\" + ProfileKey(name))) return false;
    loadDirs = reg.ReadInteger(u"LoadDirs") != 0;
    return true;
  } catch (const platform::Exception&) {
    return false;
  }
}

// Acts on an empty list alone. SaveProfile comes first and does not write LoadDirs, so the flag is
// set separately; being off, it makes a later load of this profile leave the tree's checks
// untouched.
void CreateFirstProfile() {
  std::vector<UnicodeString> list;
  GetProfileList(list);
  if (!list.empty()) return;
  SaveProfile(u"Profile 0");
  WriteProfileLoadDirs(u"Profile 0", false);
  SetDefaultProfile(u"Profile 0");
}

void BuildProfileMenu(ui::TMenuItem* menu) {
  if (!menu) return;
  menu->Clear();
  std::vector<UnicodeString> list;
  GetProfileList(list);
  ui::TComponent* owner = menu->Owner() ? menu->Owner() : menu;
  for (size_t j = 0; j < list.size(); ++j) {
    auto* item = new TProfileMenuItem(owner, list[j]);
    UnicodeString caption = list[j];
    // The digit is the position in the sorted list, so the first ten profiles get one: a third
    // profile "Work" reads "Work   [Ctrl+2]".
    if (j <= 9) caption += u"   [Ctrl+" + IntToStr(int64_t(j)) + u"]";
    item->SetCaption(caption);
    item->OnClick = [](ui::TObject* sender) {
      if (fMain) fMain->miProfileItemClick(sender);
    };
    item->SetGroupIndex(1);
    item->SetRadioItem(true);
    menu->Add(item);
  }
}

// Undoes the caption made by BuildProfileMenu: in "Work   [Ctrl+2]" the mark is found at 7 and the
// end moves back over three blanks to 4, giving "Work". A text without the mark is returned
// unchanged.
UnicodeString ProfileNameFromCaption(const UnicodeString& text) {
  const size_t p = text.find(u"[Ctrl+");
  if (p == UnicodeString::npos) return text;
  size_t end = p;
  while (end > 0 && text[end - 1] == u' ') --end;
  return text.substr(0, end);
}

UnicodeString ProfileItemName(const ui::TMenuItem* item) {
  if (!item) return {};
  // The stored name is preferred because a caption is ambiguous: a profile name that itself
  // contains "[Ctrl+" would be cut short.
  if (auto* p = dynamic_cast<const TProfileMenuItem*>(item)) return p->ProfileName;
  return ProfileNameFromCaption(item->Caption());
}

ui::TMenuItem* GetCheckedProfileItem() {
  ui::TMenuItem* menu = fMain ? fMain->miProfilesLoad : nullptr;
  if (!menu) return nullptr;
  for (int i = 0; i < menu->Count(); ++i)
    if (menu->Items(i)->Checked()) return menu->Items(i);
  return nullptr;
}

// With no checked item, the null passes through ProfileItemName and comes out as an empty name.
UnicodeString GetCheckedProfileName() { return ProfileItemName(GetCheckedProfileItem()); }

// In a menu filled by BuildProfileMenu the index equals the Ctrl digit of the first ten items. An
// index outside the menu gives null.
ui::TMenuItem* GetProfileItem(int32_t index) {
  ui::TMenuItem* menu = fMain ? fMain->miProfilesLoad : nullptr;
  if (!menu || index < 0 || index >= menu->Count()) return nullptr;
  return menu->Items(index);
}

// Compares profile names, not captions, and ignores case, so "work" finds the item shown as "Work
// [Ctrl+2]".
ui::TMenuItem* FindProfileItem(const UnicodeString& name) {
  ui::TMenuItem* menu = fMain ? fMain->miProfilesLoad : nullptr;
  if (!menu) return nullptr;
  for (int i = 0; i < menu->Count(); ++i)
    if (SameProfileName(ProfileItemName(menu->Items(i)), name)) return menu->Items(i);
  return nullptr;
}
