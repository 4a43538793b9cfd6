// Search profiles: named snapshots of the main window's search configuration, kept below the
// program's key in "Profiles" (one sub-key per profile, "DefaultProfile" naming the default), and
// the profile menu of the configuration area. Main thread only; the form is fMain.
#pragma once
#include <cstdint>
#include <vector>
#include "platform/text.h"
#include "ui/Menus.h"

// The kinds of stored values, in the order of the table below.
enum class TProfileValueKind { Mode, Button, Slider, Switch, Text, Check, List, Number, NumberText, Places, LoadDirs };

struct TProfileValue {
  const char16_t* Name;  // the value's name: the control it is read from and written to
  TProfileValueKind Kind;
};

// Every value of a profile in the order of reading ("LoadPathsList" last, read only when
// "LoadDirs" asks for the places).
const std::vector<TProfileValue>& ProfileReadOrder();
// The order of writing: the reading order with "cbVideoCodec" before "eVideoDuration", without
// "LoadDirs", ending with "LoadPathsList".
const std::vector<TProfileValue>& ProfileWriteOrder();

// A profile item of the menu: it carries the name of its profile; its caption is only shown.
class TProfileMenuItem : public ui::TMenuItem {
 public:
  TProfileMenuItem(ui::TComponent* owner, UnicodeString name) : ui::TMenuItem(owner), ProfileName(std::move(name)) {}
  const char* ClassName() const override { return "TProfileMenuItem"; }
  UnicodeString ProfileName;
};

// Names reach one key whatever their letter case: names compare this way throughout.
bool SameProfileName(const UnicodeString& a, const UnicodeString& b);
// A name that can be a profile: not empty, no "\", no control character, no leading or trailing
// blank (a "\" would nest keys).
bool IsValidProfileName(const UnicodeString& name);

// The names of the sub-keys of "Profiles" (the key made when missing), sorted in the locale's
// order ignoring case.
void GetProfileList(std::vector<UnicodeString>& list);
bool ProfileExists(const UnicodeString& name);
// The stored "DefaultProfile"; with `validate`, a name that is no profile gives the first profile.
UnicodeString GetDefaultProfile(bool validate);
UnicodeString GetFirstProfile();
void SetDefaultProfile(const UnicodeString& name);
// Writes the form's search configuration. Every value is converted before the first write: a
// tolerance edit holding no number raises platform::Exception and writes nothing. An empty or
// invalid name writes nothing.
void SaveProfile(const UnicodeString& name);
// Converts the form's values as SaveProfile would, writing nothing; raises the same error.
void CheckProfileConvertible();
// Applies the stored values in reading order; 0 when all were read, 1 when a read stopped it
// (the values before it stay applied). UpdateModeControls runs in every case.
int32_t LoadProfile(const UnicodeString& name);
// 0 when the profile's key was deleted, 1 otherwise.
int32_t DeleteProfile(const UnicodeString& name);
// "Profile 0" from the form, with "LoadDirs" 0, made the default; only for an empty store.
void CreateFirstProfile();
// Writes "LoadDirs" (the key made when missing).
void WriteProfileLoadDirs(const UnicodeString& name, bool loadDirs);
// Reads "LoadDirs" read-only; false (and `loadDirs` untouched) when the key or value is not there.
bool ReadProfileLoadDirs(const UnicodeString& name, bool& loadDirs);

// One radio item (group 1) per profile; the first ten carry "   [Ctrl+n]". None is checked.
void BuildProfileMenu(ui::TMenuItem* menu);
// The text before the first "[Ctrl+" without its trailing blanks; the text itself without one.
UnicodeString ProfileNameFromCaption(const UnicodeString& text);
// The profile name of an item: the name it carries, else the name of its caption.
UnicodeString ProfileItemName(const ui::TMenuItem* item);
ui::TMenuItem* GetCheckedProfileItem();
UnicodeString GetCheckedProfileName();
ui::TMenuItem* GetProfileItem(int32_t index);
ui::TMenuItem* FindProfileItem(const UnicodeString& name);
