/*
 * Keeps the main window's option controls and the settings store in step. Two static tables, one
 * for plain options and one for cloud services, tie control names to stored values and defaults;
 * setting the defaults, saving and loading all walk these tables. A load fills the controls from
 * the store; when a value cannot be read, it puts the defaults in the controls, saves them and
 * runs once more to read them back. RegistrySettings.DefaultsApplied makes a load write the
 * defaults first instead of reading. Controls are looked up by name, so the form's controls must
 * exist before any of this runs.
 */
#include "mainwindow/MainSettings.h"

#include "foundation/LibGenPaths.h"
#include "foundation/Logs.h"
#include "foundation/ProgramFolders.h"
#include "mainwindow/Main.h"
#include "places/DiskView.h"
#include "platform/registry.h"
#include "platform/sysinfo.h"
#include "settings/RegistrySettings.h"

namespace {

using K = TMainOptionKind;
const UnicodeString kFile = u"Main.cpp";
const UnicodeString kOp = u"RegistryLoadStep2";

}  // namespace

// A row added here is defaulted, saved and loaded without further code. Its kind must fit the
// control's real class, because the walks use static_cast: Check needs a TCheckBox and List a
// TComboBox. A store saved before the row existed lacks the new value, and the next load then
// resets the options to their defaults.
const std::vector<TMainOption>& MainOptions() {
  static const std::vector<TMainOption> options = {
      {u"Controls", u"DateFormat", u"cbDateFormat", K::List, 0, nullptr},
      {u"Controls", u"Trash", u"eTrash", K::Text, 0, nullptr},
      {u"Controls", u"NumMaxThreads", u"cbMaxThreads", K::List, 0, nullptr},
      {u"Controls", u"IdentifySubGroupsSameContentFileX", u"cbIdentifySubGroupsSameContentFileX", K::Check, 0, nullptr},
      {u"Controls", u"IdentifySubGroupsSameContentImage", u"cbIdentifySubGroupsSameContentImage", K::Check, 1, nullptr},
      {u"Controls", u"IdentifySubGroupsSameContentVideo", u"cbIdentifySubGroupsSameContentVideo", K::Check, 0, nullptr},
      {u"Controls", u"IdentifySubGroupsSameContentAudio", u"cbIdentifySubGroupsSameContentAudio", K::Check, 1, nullptr},
      {u"Controls", u"CompareDurationVideo", u"cbCompareDurationVideo", K::Check, 1, nullptr},
      {u"Controls", u"CompareDurationAudio", u"cbCompareDurationAudio", K::Check, 1, nullptr},
      {u"Controls", u"NoSoundEffects", u"cbNoSoundEffects", K::Check, 0, nullptr},
      {u"Controls", u"ShowHint", u"cbShowHint", K::Check, 1, nullptr},
      {u"Controls", u"ShowCellHint", u"cbShowCellHint", K::Check, 1, nullptr},
      {u"Controls", u"RibbonVisible", u"cbRibbonVisible", K::Check, 1, nullptr},
      {u"Controls", u"KeepSystemAwake", u"cbKeepSystemAwake", K::Check, 1, nullptr},
      {u"Controls", u"SleepModeThresholdDuration", u"leSleepModeThresholdDuration", K::Number, 0, nullptr},
      {u"Controls", u"IgnoreReadOnly", u"cbIgnoreReadOnly", K::Check, 1, nullptr},
      {u"Controls", u"AutoHideEmptyGroups", u"cbAutoHideEmptyGroups", K::Check, 0, nullptr},
      {u"Controls", u"CheckNewVersion", u"cbCheckNewVersion", K::Check, 1, nullptr},
      {u"Controls", u"ScanHiddenFolders", u"cbScanHiddenFolders", K::Check, 1, nullptr},
      {u"Controls", u"ScanHiddenFiles", u"cbScanHiddenFiles", K::Check, 1, nullptr},
      {u"Controls", u"ScanArchives", u"cbScanArchives", K::Check, 0, nullptr},
      {u"Controls", u"ScanSystemFolders", u"cbScanSystemFolders", K::Check, 1, nullptr},
      {u"Controls", u"FollowJunctionPoints", u"cbFollowJunctionPoints", K::Check, 0, nullptr},
      {u"Controls", u"SpeedVsAccuracy", u"cbSpeedVsAccuracy", K::Check, 1, nullptr},
      {u"Controls", u"DisplayGroupsWith1Item", u"cbDisplayGroupsWith1Item", K::Check, 0, nullptr},
      {u"Controls", u"LogLevel3", u"cbLogLevel3", K::Check, 0, nullptr},
      {u"Controls", u"DebugMode", u"cbDebugMode", K::Check, 0, nullptr},
      {u"Controls", u"CsvDelimiter", u"leCsvSeparator", K::Text, 0, u","},
      {u"ParamsExpert", u"ItemDateType", u"cbItemDateType", K::List, 2, nullptr},
      {u"ParamsExpert", u"ProcessExcludedFiles", u"cbProcessExcludedFiles", K::Check, 0, nullptr},
      {u"ParamsExpert", u"ShowExif", u"cbShowExif", K::Check, 1, nullptr},
      {u"ParamsExpert", u"ShowHiddenShares", u"cbShowHiddenShares", K::Check, 1, nullptr},
      {u"ParamsExpert", u"AlsoDeleteEmptySystemDirs", u"cbAlsoDeleteEmptySystemDirs", K::Check, 0, nullptr},
      {u"ParamsExpert", u"DuplFoldersFastMode", u"cbDuplFoldersFastMode", K::Check, 0, nullptr},
      {u"ParamsExpert", u"ConfimationQuitWhenResults", u"cbConfimationQuitWhenResults", K::Check, 1, nullptr},
      {u"ParamsExpert", u"ConfirmRemoveDupl", u"cbConfirmRemoveDupl", K::List, 0, nullptr},
      {u"ParamsExpert", u"ConfirmRemoveAllDupl", u"cbConfirmRemoveAllDupl", K::List, 0, nullptr},
      {u"ParamsExpert", u"ConfirmMasterFileReplacement", u"cbConfirmMasterFileReplacement", K::List, 0, nullptr},
      {u"ParamsExpert", u"ConfirmMove2StorageFolder", u"cbConfirmMove2StorageFolder", K::List, 0, nullptr},
      {u"ParamsExpert", u"ImageMargin100Value", u"leImageMargin100Value", K::Number, 0, nullptr},
      {u"ParamsExpert", u"ImageMargin100Mode", u"cbImageMargin100Mode", K::List, 0, nullptr},
      {u"ParamsExpert", u"VideoAnalysisMode", u"cbVideoAnalysisMode", K::List, 0, nullptr},
      {u"ParamsExpert", u"ConfirmRemoveSystemFiles", u"cbConfirmRemoveSystemFiles", K::List, 0, nullptr},
      {u"ParamsExpert", u"RegroupEmptyMetadata", u"cbRegroupEmptyMetadata", K::Check, 0, nullptr},
      {u"ParamsExpert", u"SelectionOpenMaxFiles", u"leSelectionOpenMaxFiles", K::Number, 20, nullptr},
      {u"ParamsExpert", u"ArchivesSizeMax", u"leArchivesSizeMax", K::Number, 100, nullptr},
      {u"ParamsExpert", u"ArchivesSizeMaxUnit", u"cbArchivesSizeMax", K::List, 2, nullptr},
      {u"ParamsExpert", u"ArchivesFileSizeMax", u"leArchivesFileSizeMax", K::Number, 10, nullptr},
      {u"ParamsExpert", u"ArchivesFileSizeMaxUnit", u"cbArchivesFileSizeMax", K::List, 2, nullptr},
      {u"ParamsExpert", u"AutoPurgeCacheFileSize", u"leAutoPurgeCacheFileSize", K::Number, 100, nullptr},
      {u"ParamsExpert", u"AutoPurgeCacheFileSizeUnit", u"cbAutoPurgeCacheFileSize", K::List, 1, nullptr},
      {u"ParamsExpert", u"AutoPurgeCacheFileDays", u"leAutoPurgeCacheFileDays", K::Number, 30, nullptr},
      {u"ParamsExpert", u"ArchivesScanArchivesUnalterable", u"cbArchivesScanArchivesUnalterable", K::Check, 0, nullptr},
      {u"ParamsExpert", u"ArchivesLikeFolder", u"cbArchivesLikeFolder", K::Check, 0, nullptr},
  };
  return options;
}

// Each SubKey brings its own backslash, so "Cloud" joined with the Mega row's sub-key gives
// Cloud\Mega. The last row has service -1, for which DefaultCloudFolder returns an empty path.
const std::vector<TCloudOption>& CloudOptions() {
  static const std::vector<TCloudOption> options = {
      {u"eCloudOneDriveName", u"eCloudOneDrivePathFilename", u"\\OneDrive", u"OneDrive", clOneDrive},
      {u"eCloudGoogleDriveName", u"eCloudGoogleDrivePathFilename", u"\\DropBox", u"Google Drive", clGoogleDrive},
      {u"eCloudDropBoxName", u"eCloudDropBoxPathFilename", u"\\GoogleDrive", u"DropBox", clDropbox},
      {u"eCloudICloudDriveName", u"eCloudIcloudDrivePathFilename", u"\\ICloudDrive", u"iCloud Drive", clICloudDrive},
      {u"eCloudMegaName", u"eCloudMegaPathFilename", u"\\Mega", u"MEGA", clMega},
      {u"eCloudPCloudName", u"eCloudPCloudPathFilename", u"\\pCloud", u"pCloud Drive", clPCloud},
      {u"eCloudBoxName", u"eCloudBoxPathFilename", u"\\CloudBox", u"Box", clBox},
      {u"eCloudKDriveName", u"eCloudKDrivePathFilename", u"\\kDrive", u"kDrive", clKDrive},
      {u"eCloudXName", u"eCloudXPathFilename", u"\\CloudX", u"", -1},
  };
  return options;
}

// Returns an empty string for a service outside 0..clCount-1 or one without folder names;
// otherwise the first folder name listed for the service is used. The folder is not checked for
// existence.
UnicodeString DefaultCloudFolder(int32_t service) {
  if (service < 0 || service >= clCount) return {};
  // The service number is the index into CloudServices(), so that table needs clCount entries in
  // the order of the cl constants.
  const auto& folders = CloudServices()[size_t(service)].Folders;
  if (folders.empty()) return {};
  UnicodeString home = platform::FromNativeName(platform::HomeFolder());
  while (home.size() > 1 && home.back() == PathDelim) home.pop_back();
  return home + UnicodeString(1, PathDelim) + folders.front();
}

namespace {

// Throws when the name is unknown or belongs to something that is not a control, so a misspelt
// table row shows up at once. The handlers in RegistryLoadStep2Run name the registry errors, not
// this general exception.
ui::TControl* Control(TfMain* f, const char16_t* name) {
  auto* c = dynamic_cast<ui::TControl*>(f->FindComponent(name));
  if (!c) throw platform::Exception(u"The main window has no control " + UnicodeString(name));
  return c;
}

// With the sub-key Controls the result is a backslash, the program's key, a backslash and
// Controls. The cloud sub-keys pass through here too, as Cloud\Mega for example.
UnicodeString KeyPath(const UnicodeString& sub) { return u"\\" + GetRegistryKey() + u"\\" + sub; }

// A number field's text as a 32-bit number; false when it holds none.
bool FieldNumber(const UnicodeString& text, int32_t& out) {
  int64_t v = 0;
  // The range runs from the lowest signed to the highest unsigned 32-bit number, so both ways of
  // writing a 32-bit value are taken. Anything outside it counts as no number, and out stays
  // untouched.
  if (text.empty() || !TryStrToInt64(text, v) || v < INT32_MIN || v > int64_t(UINT32_MAX)) return false;
  // Going through uint32_t keeps the 32 bits: 4294967295 is stored as -1, while 20 stays 20.
  out = int32_t(uint32_t(v));
  return true;
}

// Copies one stored value into its control. The right sub-key must already be open in reg, since
// the value is read by its bare name. A value that cannot be read ends the whole pass through the
// exception caught in RegistryLoadStep2Run.
void Apply(TfMain* f, const TMainOption& o, platform::Registry& reg) {
  ui::TControl* c = Control(f, o.Control);
  switch (o.Kind) {
    case K::Check: {
      const int32_t v = reg.ReadInteger(o.Value);
      static_cast<ui::TCheckBox*>(c)->SetChecked(v != 0);
      break;
    }
    case K::List: {
      const int32_t v = reg.ReadInteger(o.Value);
      auto* cb = static_cast<ui::TComboBox*>(c);
      // The list must have its items before the options are loaded: with an empty list no index
      // fits, not even 0, and the selection ends up at -1.
      if (v >= 0 && v < cb->Items()->Count()) {
        cb->SetItemIndex(v);
      } else {
        // A list index this list does not have: that control's default, the others stay.
        LogIfPresent(kFile, __LINE__, kOp,
                     u"Value out of the list: " + UnicodeString(o.SubKey) + u"\\" + o.Value + u"=" + IntToStr(v),
                     LOG_WARNING);
        // The default is checked against the list as well. With default 2 and a list of two items
        // the selection becomes -1, that is, nothing selected.
        cb->SetItemIndex(o.Default < cb->Items()->Count() ? o.Default : -1);
      }
      break;
    }
    case K::Number: c->SetText(IntToStr(reg.ReadInteger(o.Value))); break;
    case K::Text: c->SetText(reg.ReadString(o.Value)); break;
  }
}

}  // namespace

// Changes controls only and writes nothing; callers that want the defaults stored call
// RegistrySave afterwards.
void TfMain::SetDefaultParams() {
  for (const TMainOption& o : MainOptions()) {
    ui::TControl* c = Control(this, o.Control);
    switch (o.Kind) {
      case K::Check: static_cast<ui::TCheckBox*>(c)->SetChecked(o.Default != 0); break;
      case K::List: {
        auto* cb = static_cast<ui::TComboBox*>(c);
        cb->SetItemIndex(o.Default < cb->Items()->Count() ? o.Default : -1);
        break;
      }
      case K::Number: c->SetText(IntToStr(o.Default)); break;
      // A text row without a default text gets the storage folder, worked out at this moment
      // because a static table could not hold it.
      case K::Text: c->SetText(o.DefaultText ? UnicodeString(o.DefaultText) : GetStorageDir()); break;
    }
  }
  for (const TCloudOption& o : CloudOptions()) {
    Control(this, o.NameEdit)->SetText(o.DefaultName);
    Control(this, o.PathEdit)->SetText(DefaultCloudFolder(o.Service));
  }
  // These two boxes have no row in the tables, so RegistrySave does not store them and the load
  // does not touch them.
  cbCrashMode->SetChecked(false);
  cbShowParamsExpert->SetChecked(false);
}

// Writes the controls as they stand now, sub-key by sub-key. There is no rollback: if a later key
// cannot be opened, the values written before it stay. The RegistryError goes to the caller, which
// during a load is the outer handler of RegistryLoadStep2Run.
void TfMain::RegistrySave() {
  platform::Registry reg(platform::RegAccess::All);
  reg.OpenKey(u"\\" + GetRegistryKey(), true);
  reg.CloseKey();
  const UnicodeString subKeys[2] = {u"Controls", u"ParamsExpert"};
  for (const UnicodeString& sub : subKeys) {
    if (!reg.OpenKey(KeyPath(sub), true)) throw platform::RegistryError(u"Cannot open " + sub);
    for (const TMainOption& o : MainOptions()) {
      // The table holds rows of both sub-keys, so those that do not belong to the open key are
      // passed over.
      if (sub != o.SubKey) continue;
      ui::TControl* c = Control(this, o.Control);
      switch (o.Kind) {
        case K::Check: reg.WriteInteger(o.Value, static_cast<ui::TCheckBox*>(c)->Checked() ? 1 : 0); break;
        // With nothing selected this stores -1, which Apply later treats as out of the list and
        // replaces by the default.
        case K::List: reg.WriteInteger(o.Value, static_cast<ui::TComboBox*>(c)->ItemIndex()); break;
        case K::Number: {
          int32_t v = 0;
          if (FieldNumber(c->Text(), v)) {
            reg.WriteInteger(o.Value, v);
          } else {
            // Not a number: the stored value stays; the save goes on with the next value.
            LogIfPresent(kFile, __LINE__, u"RegistrySave",
                         u"Not a number, the stored value is kept: " + UnicodeString(o.Value) + u"=\"" + c->Text() +
                             u"\"",
                         LOG_WARNING);
          }
          break;
        }
        case K::Text: reg.WriteString(o.Value, c->Text()); break;
      }
    }
    reg.CloseKey();
  }
  for (const TCloudOption& o : CloudOptions()) {
    if (!reg.OpenKey(KeyPath(u"Cloud" + UnicodeString(o.SubKey)), true))
      throw platform::RegistryError(u"Cannot open Cloud" + UnicodeString(o.SubKey));
    reg.WriteString(u"Name", Control(this, o.NameEdit)->Text());
    reg.WriteString(u"PathFilename", Control(this, o.PathEdit)->Text());
    reg.CloseKey();
  }
}

void TfMain::RegistryLoadStep2() { RegistryLoadStep2Run(0); }

// The attempt number limits the recursion: 0 is the first run, 1 the read-back after defaults were
// written. A second failure ends with defaults in the controls instead of another round, so a
// store that never reads back cannot loop.
void TfMain::RegistryLoadStep2Run(int32_t attempt) {
  // Kept in a local because a nested run raises the counter again. If this run is 5 and it
  // reloads, the log shows begin 5, begin 6, end 6, end 5.
  const int32_t n = ++StepCounter;
  LogIfPresent(kFile, __LINE__, kOp, u"Begin Step " + IntToStr(n), LOG_INIT);
  bool reload = false;
  try {
    try {
      platform::Registry reg(platform::RegAccess::Read);
      // In this case the store is not read in this pass; the defaults are written, and the reload
      // further down reads them back.
      if (RegistrySettings.DefaultsApplied) {
        SetDefaultParams();
        RegistrySave();
      } else {
        for (const UnicodeString sub : {u"Controls", u"ParamsExpert"}) {
          reg.OpenKeyReadOnly(KeyPath(sub));
          for (const TMainOption& o : MainOptions())
            if (sub == o.SubKey) Apply(this, o, reg);
          reg.CloseKey();
          // This field has no table row; its number comes from RegistrySettings, so it is filled
          // in beside the other Controls values.
          if (sub == u"Controls") leDeleteCacheTooOldDays->SetText(IntToStr(RegistrySettings.DeleteCacheTooOldDays));
        }
        for (const TCloudOption& o : CloudOptions()) {
          UnicodeString name, path;
          // A cloud key that cannot be opened leaves both fields empty rather than at their
          // defaults, and does not count as a failure.
          if (reg.OpenKeyReadOnly(KeyPath(u"Cloud" + UnicodeString(o.SubKey)))) {
            name = reg.ReadString(u"Name");
            path = reg.ReadString(u"PathFilename");
          }
          reg.CloseKey();
          Control(this, o.NameEdit)->SetText(name);
          Control(this, o.PathEdit)->SetText(path);
        }
      }
    } catch (const platform::RegistryValueError& e) {
      // A missing or mistyped value puts every option back to its default, written at once.
      LogIfPresent(kFile, __LINE__, kOp, e.Message, LOG_WARNING);
      SetDefaultParams();
      // If this save fails with a RegistryError, the outer handler takes it, because the inner
      // handler itself runs inside the outer try block.
      RegistrySave();
      reload = true;
    }
  } catch (const platform::RegistryError& e) {
    // The store itself failed: the defaults stay in memory, nothing is written.
    LogIfPresent(kFile, __LINE__, kOp, u"Settings store failure, the defaults are used: " + e.Message, LOG_ERROR);
    SetDefaultParams();
    leDeleteCacheTooOldDays->SetText(IntToStr(RegistrySettings.DeleteCacheTooOldDays));
    // Clearing both flags prevents the second run, which would only meet the same store again.
    RegistrySettings.DefaultsApplied = false;
    reload = false;
  }
  // The flag must be cleared before the nested run; otherwise that run would write the defaults
  // again instead of reading them.
  if (RegistrySettings.DefaultsApplied) {
    RegistrySettings.DefaultsApplied = false;
    reload = true;
  }
  if (reload) {
    if (attempt == 0) {
      RegistryLoadStep2Run(1);
    } else {
      LogIfPresent(kFile, __LINE__, kOp, u"The options could not be read back; the defaults stay", LOG_ERROR);
      SetDefaultParams();
      leDeleteCacheTooOldDays->SetText(IntToStr(RegistrySettings.DeleteCacheTooOldDays));
    }
  }
  LogIfPresent(kFile, __LINE__, kOp, u"End Step " + IntToStr(n), LOG_INIT);
}
