/*
 * Loads and saves the global settings record as numbered, logged start-up steps. LoadFromStore
 * keeps a record that was read, or puts full defaults in its place and saves them at once.
 * RegistryLoadStep1 turns a std::exception from that path into defaults held in memory, while
 * RegistrySaveStep1 lets its own errors through.
 */
#include "startup/RegistryLoad.h"

#include "foundation/ExceptionEx.h"
#include "foundation/Lang.h"
#include "foundation/Logs.h"
#include "foundation/ProgramFolders.h"
#include "foundation/SysInfo.h"
#include "foundation/ThemesDraw.h"
#include "platform/registry.h"

namespace {

const char16_t kSrc[] = u"InitExe";

UnicodeString UserLangDll() {
  int32_t primary = 0;
  GetUILanguage(&primary, nullptr);
  return DefaultLangDll(primary);
}

UnicodeString ProgramKey() { return u"\\" + GetRegistryKey(); }

void LoadFromStore(int32_t& stepCounter) {
  std::vector<TSettingsGroupReset> resets;
  const auto logResets = [&] {
    for (const TSettingsGroupReset& g : resets)
      LogIfPresent(kSrc, __LINE__, u"RegistryLoadStep1", u"Reloading default registry group", LOG_WARNING,
                   g.Group + u"\\" + g.Value + u": " + g.Why);
  };
  TStoredSettings found;
  try {
    found = LoadSettings(ProgramKey(), RegistrySettings, ProgramSettingsDefaults(), resets);
  } catch (...) {
    logResets();  // the groups reset before the store failed
    throw;
  }
  logResets();
  if (found == TStoredSettings::Loaded) return;
  // This case only adds a log entry, the exception object being built for its text and not thrown;
  // it then shares the full defaults and the save with a first run.
  if (found == TStoredSettings::OtherVersion) {
    const ExceptionEx info(kSrc, __LINE__, u"RegistryLoadStep1", u"Reloading default registry", LOG_INFO);
    if (Logs) Logs->LogException(info);
  }
  SetDefaultRegistryValues(true);
  RegistrySaveStep1(stepCounter);
}

}  // namespace

const TSettingsDefaults& ProgramSettingsDefaults() {
  static const TSettingsDefaults defaults{&UserLangDll, &DefaultThemePictureKey};
  return defaults;
}

void SetDefaultRegistryValues(bool fullReset) {
  ApplySettingsDefaults(RegistrySettings, fullReset, ProgramSettingsDefaults());
}

void RegistryLoadStep1(int32_t& stepCounter) {
  static const char16_t kOp[] = u"RegistryLoadStep1";
  stepCounter += 1;
  // Kept apart because a save inside the load moves the counter on: a load that is step 5 saves as
  // step 6 and still ends as 5.
  const int32_t step = stepCounter;
  LogIfPresent(kSrc, __LINE__, kOp, u"Begin Step " + IntToStr(step), LOG_INIT);
  try {
    LoadFromStore(stepCounter);
  } catch (const std::exception& e) {
    // The store itself failed: run on the defaults, keep nothing half-read.
    const UnicodeString why = platform::FromUtf8(e.what());
    // A new record first clears whatever the failed load left; a failed save from LoadFromStore
    // lands here too.
    TRegistrySettings fresh;
    RegistrySettings = std::move(fresh);
    SetDefaultRegistryValues(true);
    LogIfPresent(kSrc, __LINE__, kOp, u"Registry store failed: the default settings are used", LOG_ERROR, why);
  }
  for (const UnicodeString& notice : platform::TakeRegistryNotices())
    LogIfPresent(kSrc, __LINE__, kOp, notice, LOG_WARNING);
  LogIfPresent(kSrc, __LINE__, kOp, u"End Step " + IntToStr(step), LOG_INIT);
}

void RegistrySaveStep1(int32_t& stepCounter) {
  static const char16_t kOp[] = u"RegistrySaveStep1";
  stepCounter += 1;
  const int32_t step = stepCounter;
  LogIfPresent(kSrc, __LINE__, kOp, u"Begin Step " + IntToStr(step), LOG_INIT);
  // A throw here skips the end entry.
  SaveSettings(ProgramKey(), RegistrySettings);
  LogIfPresent(kSrc, __LINE__, kOp, u"End Step " + IntToStr(step), LOG_INIT);
}
