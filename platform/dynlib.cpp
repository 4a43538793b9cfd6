/*
 * Passes library loading and symbol lookup straight to dlopen and dlsym, turning a failed load
 * into text from dlerror.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>

namespace platform {

void* LoadLibraryNow(const char* name, std::string* error) {
  void* h = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (!h && error) {
    const char* why = ::dlerror();
    *error = why ? why : "unknown error";
  }
  return h;
}

void* LibrarySymbol(void* library, const char* name) { return ::dlsym(library, name); }

}  // namespace platform
