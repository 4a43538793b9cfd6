// Small helpers around the registry store: cloud-folder name and path pairs, and the crash
// counters written at once so that a count survives a process that dies before the settings save.
#pragma once
#include <cstdint>

#include "platform/registry.h"
#include "platform/text.h"
#include "ui/StdCtrls.h"

// Every "<UserAccount>" (exact case) replaced by GetUserProfileName().
UnicodeString ExpandUserAccount(const UnicodeString& text);
// Writes "Name" and "PathFilename" under `keyPath` (made when missing) of `reg`. Registry errors
// reach the caller.
void RegWriteNamePath(const UnicodeString& name, const UnicodeString& path, const UnicodeString& keyPath,
                      platform::Registry& reg);
// Sets the two fields from "Name" and "PathFilename" under `keyPath`; a missing value or key
// gives empty text.
void RegReadNamePath(ui::TEdit& nameEdit, ui::TEdit& pathEdit, const UnicodeString& keyPath,
                     platform::Registry& reg);
// Writes one integer of HKEY_CURRENT_USER, making the key when missing.
void RegWriteIntHkcu(const UnicodeString& keyPath, const UnicodeString& valueName, int32_t value);
// NumAppliCr / NumThreadCr of the settings record plus one, written at once to "Stats". The
// thread count may be raised from several threads at a time: no count is lost and the stored
// value never goes back.
void IncAppCrashCount();
void IncThreadCrashCount();
