// The desktop's own helpers: opening a file with its default program, the default application
// of a file type, and link files (freedesktop Desktop Entry files of type Link).
#pragma once
#include <cstdint>
#include "platform/text.h"

namespace platform {

// Starts "xdg-open" with the path as its one argument. False (last error set) when it could not
// be started or ended with a non-zero code within `waitMs`; the child is always reaped.
bool OpenWithDefaultProgram(const UnicodeString& path, uint32_t waitMs);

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
