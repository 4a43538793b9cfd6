// Paths: splitting, roots, nesting, invalid name characters, the system-folder and trash tests,
// and the user's folders. Paths are host paths with "/" as separator: a host path "/…", a
// server path "//server/…" and a place on a portable device "#Device/…". Path identity is
// exact (case-sensitive); ComparePaths keeps its case flag for what users type.
//
// The splitting, joining and comparing operations are pure and thread-safe. The folder tests
// read the environment once (first call) and the mount table (platform/mounts).
#pragma once
#include <cstdint>
#include "platform/text.h"

// The one path separator.
constexpr char16_t PathDelim = u'/';

// Splitting and joining (no file-system access). Negative counts act as 0.
// Text before the last separator, "" when none; the root keeps its separator:
// ParentPath("/a") is "/", ParentPath("/") is "".
UnicodeString ParentPath(const UnicodeString& path);
UnicodeString PathUpLevels(const UnicodeString& path, int32_t n);
// n = 0: ""; the text before the n-th separator ("/" for the first of a host path);
// the whole path when it has fewer.
UnicodeString PathFirstParts(const UnicodeString& path, int32_t n);
// n = 0: the whole path; the text after the n-th separator; "" when it has fewer.
UnicodeString PathAfterParts(const UnicodeString& path, int32_t n);
// One trailing separator dropped, then the text after the last one; "/" for "/".
UnicodeString LastPathPart(const UnicodeString& path);
// Host path: the mount point of its volume; "//server/…": "//server"; "#Device/…": "#Device";
// any other path leaves `result` as it was.
void PathRoot(const UnicodeString& path, UnicodeString& result);
UnicodeString JoinWithSeparator(const UnicodeString& first, const UnicodeString& second, char16_t separator);
UnicodeString UrlJoin(const UnicodeString& first, const UnicodeString& second);
// The extension with its dot, from the last "." of the last component unless that dot is the
// component's first character (".bashrc" has none); "" when none.
UnicodeString ExtractFileExt(const UnicodeString& path);
// The path with its extension (as ExtractFileExt finds it) replaced by `ext`.
UnicodeString ChangeFileExt(const UnicodeString& path, const UnicodeString& ext);

// Tests and comparisons.
bool IsUncPath(const UnicodeString& path);       // "//…"
bool HasDriveLetter(const UnicodeString& path);  // a host path: "/" not followed by "/"
// Mode 0: equal; 1: B within A; 2: B strictly inside A; other modes false. Without
// `caseSensitive` the texts are compared lower-cased.
bool ComparePaths(const UnicodeString& a, const UnicodeString& b, int32_t mode, bool caseSensitive);
// Exact: -1 B inside A, 1 A inside B, 3 the same folder, 0 otherwise (trailing separators
// ignored).
int32_t CompareDirNesting(const UnicodeString& a, const UnicodeString& b);
// wcscmp after lower-casing both (up to a NUL); the N form upper-cases and stops after n.
int32_t CompareTextNoCase(std::u16string_view a, std::u16string_view b);
int32_t CompareTextNoCaseN(std::u16string_view a, std::u16string_view b, int32_t n);
// The home trash ($XDG_DATA_HOME/Trash) and <mount point>/.Trash, <mount point>/.Trash-<digits>;
// exactly, not what lies below them.
bool IsRecycleBinPath(const UnicodeString& path);
// `name` is ".Trash" or ".Trash-<digits>" and `parent` a mount point.
bool IsRecycleBinDir(const UnicodeString& parent, const UnicodeString& name);
// Places a search and clean-ups leave alone (system folders, other users' homes, the user's
// configuration and data); the temporary folders are not.
bool IsSystemFolder(const UnicodeString& path);
// Within the system's own folders (/proc, /sys, /dev, /run, /boot, /usr, /etc, /opt, /bin,
// /sbin, /lib*, /var/lib, and /root unless it is the user's home), whatever the exceptions of
// the temporary folders.
bool InSystemArea(const UnicodeString& path);
// Forgets the locations IsSystemFolder and the home trash read from the environment.
void ResetSystemFolderLocations();
// Replaces every NUL, and every "/" when `separatorToo`, by `replacement`; returns the length.
int32_t ReplaceInvalidFileNameChars(UnicodeString& text, char16_t replacement, bool separatorToo);
// Index of the first NUL or "/"; -1 when none.
int32_t FindInvalidFileNameChar(const UnicodeString& text);

// System and user folders.
UnicodeString WindowsDir();  // the system's own programs: "/usr"
UnicodeString GetUserFolder();  // $HOME
UnicodeString GetUserSubFolder(const UnicodeString& name);
// From $XDG_CONFIG_HOME/user-dirs.dirs, else $HOME/Downloads and $HOME/Desktop.
UnicodeString GetDownloadsFolder();
// An XDG user folder ("XDG_DOCUMENTS_DIR"...) from user-dirs.dirs, else $HOME/defaultName.
UnicodeString GetXdgUserFolder(const char* key, const UnicodeString& defaultName);
UnicodeString GetDesktopFolder();
// With the flag the parsing name of the computer place; without it the host name.
UnicodeString ThisPcName(bool parsingName);
