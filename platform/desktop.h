// The desktop's own helpers: opening a file with its default program, the default application
// of a file type, and link files (freedesktop Desktop Entry files of type Link).
#pragma once
#include <cstdint>
#include "platform/text.h"

namespace platform {

// Starts "xdg-open" with the path as its one argument. False (last error set) when it could not
// be started or ended with a non-zero code within `waitMs`; the child is always reaped.
bool OpenWithDefaultProgram(const UnicodeString& path, uint32_t waitMs);

// Shows the item in the desktop's file manager: org.freedesktop.FileManager1 on the session bus
// (ShowItems with the file selected, or ShowFolders for a folder), else "xdg-open" of the folder
// (the file's own folder for a file). False (last error set) when neither could be done.
bool ShowInFileManager(const UnicodeString& path, bool isFolder);
// The file manager's properties window of the item (FileManager1 ShowItemProperties). False
// (last error set) without a file manager that offers it: nothing is shown then.
bool ShowItemProperties(const UnicodeString& path);
// How long a file-manager call may take before it counts as failed (ms).
constexpr int kFileManagerCallTimeoutMs = 3000;

// The MIME type the shared MIME database gives an extension (with its dot, case ignored), "" when
// none.
UnicodeString MimeTypeOfExtension(const UnicodeString& extension);
// The desktop-file id of the default application for the extension's MIME type ("xdg-mime query
// default"), "" when none.
UnicodeString DefaultApplicationForExtension(const UnicodeString& extension);

// The file URI of a path, every byte but the unreserved ones and "/" percent-encoded.
std::string FileUri(const UnicodeString& path);
// The text of a link file to `target`: Type=Link, Name, URL and Icon, values escaped.
std::string DesktopLinkText(const UnicodeString& name, const UnicodeString& target);
// Writes the link file at `linkPath`, never replacing an entry (ERROR_ALREADY_EXISTS). 0 or a code.
uint32_t CreateDesktopLink(const UnicodeString& linkPath, const UnicodeString& name, const UnicodeString& target);

}  // namespace platform
