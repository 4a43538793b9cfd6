// Starting programs, opening files with their default program, waiting with a live user
// interface, and the network servers and shares the machine has mounted.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>
#include "platform/text.h"

// Starts `program` with `args` (one argument each, never a command line) and the null device or,
// with `input`, a pipe fed with those bytes as its standard input. -1 when the program does not
// exist (links followed) or cannot be started (the last error tells); with `wait` its exit code
// (128 + n after signal n), else 0 (the child is reaped when it ends).
int32_t RunAndWait(const UnicodeString& program, const std::vector<UnicodeString>& args, bool wait,
                   const AnsiString* input = nullptr);
// Opens the file with the desktop's default program; true when that program cannot be started.
bool ExeDefaultProgramForFile(const UnicodeString& file, bool byAssociation);
// The desktop-file id of the default application of the extension's type, "" when none.
UnicodeString AssocExeForExtension(const UnicodeString& extension);
// Keeps the main thread's messages flowing for `ms` milliseconds; the last tick count read.
uint64_t WaitWithMessages(uint32_t ms);
