// Shared libraries loaded at run time: the system's dynamic loader behind two calls.
#pragma once
#include <string>

namespace platform {

// Loads a library with every symbol bound now and kept local; null with the loader's reason in
// `error` when it cannot be loaded. Any thread.
void* LoadLibraryNow(const char* name, std::string* error);

// The address of a symbol of a loaded library, null when it has none. Any thread.
void* LibrarySymbol(void* library, const char* name);

}  // namespace platform
