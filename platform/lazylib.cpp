/*
 * Binds a group of functions to its shared libraries at first use. Both a stub's first call and a
 * lookup by name go through Load, which does the work once per group and aborts the process if
 * anything is missing.
 */
#include "platform/lazylib.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/dynlib.h"

namespace platform {

namespace {

void Load(LazyLibraryGroup& g) {
  // Threads that arrive during the binding wait here until it is complete.
  std::call_once(g.Once, [&g] {
    if (g.LibraryCount > sizeof g.Handles / sizeof g.Handles[0]) {
      std::fprintf(stderr, "zelkora: too many libraries in one lazily bound group\n");
      std::abort();
    }
    for (size_t k = 0; k < g.LibraryCount; ++k) {
      std::string why;
      g.Handles[k] = LoadLibraryNow(g.Libraries[k], &why);
      if (!g.Handles[k]) {
        std::fprintf(stderr, "zelkora: cannot load %s: %s\n", g.Libraries[k], why.c_str());
        std::abort();
      }
    }
    // Every slot is looked up before any is filled: a thread that finds a slot filled finds
    // them all filled.
    void* found[256];
    if (g.Count > sizeof found / sizeof found[0]) {
      std::fprintf(stderr, "zelkora: too many functions in one lazily bound group\n");
      std::abort();
    }
    for (size_t i = 0; i < g.Count; ++i) {
      found[i] = nullptr;
      for (size_t k = 0; k < g.LibraryCount && !found[i]; ++k) found[i] = LibrarySymbol(g.Handles[k], g.Names[i]);
      if (!found[i]) {
        std::fprintf(stderr, "zelkora: %s has no %s\n", g.Libraries[0], g.Names[i]);
        std::abort();
      }
    }
    for (size_t i = 0; i < g.Count; ++i) __atomic_store_n(&g.Slots[i], found[i], __ATOMIC_RELEASE);
    g.Mapped.store(true, std::memory_order_release);
    // Still inside the call_once, so the callback may call the bound functions, but
    // LazyGroupSymbol on the same group would wait for itself.
    if (void (*loaded)() = g.Loaded.load()) loaded();
  });
}

}  // namespace

void* ResolveLazyGroup(LazyLibraryGroup& group, uint64_t index) {
  Load(group);
  return __atomic_load_n(&group.Slots[index], __ATOMIC_ACQUIRE);
}

// Finds names outside the group's list too; for a variable the answer is its address.
void* LazyGroupSymbol(LazyLibraryGroup& group, const char* name) {
  Load(group);
  for (size_t k = 0; k < group.LibraryCount; ++k)
    if (void* p = LibrarySymbol(group.Handles[k], name)) return p;
  return nullptr;
}

// Never starts the mapping itself.
bool LazyGroupLoaded(const LazyLibraryGroup& group) { return group.Mapped.load(std::memory_order_acquire); }

}  // namespace platform
