// The desktop's own helpers: opening a file with its default program, the default application
// of a file type, and link files (freedesktop Desktop Entry files of type Link).
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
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
// How long a file-manager call may wait for its answer before it counts as failed (ms); tests
// lower it.
inline std::atomic<int32_t> FileManagerCallTimeoutMs{3000};
// The same as asynchronous calls for the main thread, which never waits on the bus: the call goes
// out and the function returns; `done` runs once, on the main thread's messages, with true when
// the item was shown, else with the last error set. Without a bus it runs before the function
// returns. The fallbacks are those of the synchronous forms.
void ShowInFileManagerAsync(const UnicodeString& path, bool isFolder, std::function<void(bool shown)> done);
void ShowItemPropertiesAsync(const UnicodeString& path, std::function<void(bool shown)> done);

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
