// Messages of the toolkit and the libraries under it (Qt's warnings, its plugins, the sound
// back end): to the program's log, never to stderr.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/text.h"

namespace ui {

enum class eToolkitMessage : int32_t { Debug, Info, Warning, Critical, Fatal };

// Takes one message; answers false when it cannot yet (the message is then kept).
using ToolkitMessageSink = std::function<bool(eToolkitMessage kind, const UnicodeString& text)>;

// Installs the process's toolkit message handler with `sink`. Messages the sink does not take
// are kept (the first 200) until FlushToolkitMessages. A fatal message also goes to stderr as
// one "zelkora: " line, since the process ends with it. Any thread may emit; the sink is called
// for one message at a time.
void RouteToolkitMessages(ToolkitMessageSink sink);
// Hands the kept messages to the sink (once it can take them).
void FlushToolkitMessages();

}  // namespace ui
