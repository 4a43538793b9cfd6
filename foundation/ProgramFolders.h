// Where the program keeps everything: its folders, its settings key, its archive tool and the
// add-on archives, and the installer of those archives. The place functions only build texts;
// none touches the disk, except that the archive tool is looked for where it may be.
#pragma once
#include <cstdint>
#include "platform/text.h"

// The program version's folder name below "Exe".
constexpr const char16_t* kVersionFolder = u"12.005";

UnicodeString GetWorkingDir();
// The temporary folder, with the sub-folder appended when it is not empty.
UnicodeString GetTempDir(const UnicodeString& subFolder = {});
UnicodeString GetStorageDir();
UnicodeString GetCacheDir(const UnicodeString& subFolder = {});
UnicodeString LangFolder();
UnicodeString GetMisc1Dir();
// The folder of the running executable, "/./" steps folded.
UnicodeString GetInstallDir();
// The archive tool: the install folder's Zip/7zz or Zip/7z, else 7zz or 7z on PATH, else the
// install folder's Zip/7zz (which then does not exist).
UnicodeString Get7zExePath();
UnicodeString LangArchivePath();
UnicodeString GetMisc1LibPath();
// The per-user temporary folder of the codec libraries.
UnicodeString GetUserLocalTempDir();
// The settings key: a key of the registry store, with backslashes between its parts.
UnicodeString GetRegistryKey();
// No Program Files folders here: both "".
UnicodeString GetProgramFilesX86Dir();
UnicodeString GetProgramFiles64Dir();

// True for the working folder itself (exact text) and for a trash folder (IsRecycleBinPath).
bool IsWorkingDirOrRecycleBin(const UnicodeString& folder);

// Makes the temporary folder private (0700, ours, not a link); 0 or the code of the refusal.
uint32_t PrepareTempDir();

// Creates the 16^digits sub-folders 00..FF (for 2 digits); true when some is missing afterwards.
bool CreateHexSubfolders(const UnicodeString& folder, int32_t digits);

// The add-on archives' key and password: settings with these defaults (the asset packer uses the
// same accessors).
AnsiString AddOnArchiveKey();
UnicodeString AddOnArchivePassword();

// Unpacks one add-on archive (7-Zip, password-protected, XORed with `key`) into `destination`.
// The archive is deciphered in a private temporary copy; the tool extracts into a new staging
// folder beside the destination, whose entries replace those of the destination only when the
// tool succeeded. True when the archive was not installed; every failure is logged.
bool InstallLib(const UnicodeString& archive, const UnicodeString& destination, const AnsiString& key,
                const UnicodeString& password, const UnicodeString& fileMask, const UnicodeString& command,
                const UnicodeString& extraSwitches);
