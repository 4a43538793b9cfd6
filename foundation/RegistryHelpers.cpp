/*
 * Reads and writes small registry values and stores crash counts. Both counters pass through
 * IncAndWrite, which raises the settings field and hands the new value to RegWriteIntHkcu; that
 * opens its own registry object for each write. The name and path helpers work on the caller's
 * registry object instead and close its key when done.
 */
#include "foundation/RegistryHelpers.h"

#include <atomic>
#include <mutex>

#include "foundation/ProgramFolders.h"
#include "foundation/SysInfo.h"
#include "settings/RegistrySettings.h"

namespace {

std::mutex g_counterWrites;

UnicodeString StatsKey() { return u"\\" + GetRegistryKey() + u"\\Stats"; }

void IncAndWrite(int32_t& field, const UnicodeString& name) {
  // The lock covers both the increment and the write: without it a thread holding 5 could write
  // after one holding 6. If the write throws, the field stays raised.
  std::lock_guard<std::mutex> lock(g_counterWrites);
  const int32_t now = std::atomic_ref<int32_t>(field).fetch_add(1) + 1;
  RegWriteIntHkcu(StatsKey(), name, now);
}

}  // namespace

UnicodeString ExpandUserAccount(const UnicodeString& text) {
  return StringReplaceAll(text, u"<UserAccount>", GetUserProfileName());
}

void RegWriteNamePath(const UnicodeString& name, const UnicodeString& path, const UnicodeString& keyPath,
                      platform::Registry& reg) {
  if (!reg.OpenKey(keyPath, true))
    throw platform::RegistryError(u"Failed to create key " + keyPath);
  reg.WriteString(u"Name", name);
  reg.WriteString(u"PathFilename", path);
  reg.CloseKey();
}

void RegReadNamePath(ui::TEdit& nameEdit, ui::TEdit& pathEdit, const UnicodeString& keyPath,
                     platform::Registry& reg) {
  // Opened without creating, so reading a missing key does not leave an empty one behind.
  const bool open = reg.OpenKey(keyPath, false);
  nameEdit.SetText(open ? reg.ReadString(u"Name") : UnicodeString());
  pathEdit.SetText(open ? reg.ReadString(u"PathFilename") : UnicodeString());
  reg.CloseKey();
}

void RegWriteIntHkcu(const UnicodeString& keyPath, const UnicodeString& valueName, int32_t value) {
  platform::Registry reg(platform::RegAccess::All, platform::RootKey::CurrentUser);
  if (!reg.OpenKey(keyPath, true)) throw platform::RegistryError(u"Failed to create key " + keyPath);
  reg.WriteInteger(valueName, value);
}

void IncAppCrashCount() { IncAndWrite(RegistrySettings.NumAppliCr, u"NumAppliCr"); }

void IncThreadCrashCount() { IncAndWrite(RegistrySettings.NumThreadCr, u"NumThreadCr"); }
