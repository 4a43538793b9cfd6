// Shared libraries bound at the first call of one of their functions, so that a process that
// never uses them never maps them (with everything they pull in). Each function the program
// calls gets a stub of the same name that jumps through its slot; every slot first leads to a
// common path that maps the group's libraries once, looks up every function, fills all the slots
// and goes on to the real function with the caller's registers and stack as they were (the
// argument registers, the vector ones and the vararg count in rax included). x86-64 System V
// ELF only. Functions only: a variable of such a library is read with LazyGroupSymbol.
//
// One group per source file, which lists its functions and then expands the group:
//
//   #define ZK_LAZY_FUNCTIONS(X) X(0, curl_easy_init) X(1, curl_easy_cleanup)
//   ZK_LAZY_LIBRARY_GROUP(gCurl, "libcurl.so.4")
//
// The indexes run from 0 without a gap. `gCurl` names the group's platform::LazyLibraryGroup in
// that file (for LazyGroupSymbol, LazyGroupLoaded). The libraries are not linked.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#if !defined(__x86_64__) || !defined(__ELF__)
#error "the lazy library stubs are written for x86-64 ELF"
#endif

namespace platform {

struct LazyLibraryGroup {
  const char* const* Libraries;
  size_t LibraryCount;
  const char* const* Names;
  size_t Count;
  void** Slots;
  // Called once, on the thread that maps them, right after the slots are filled.
  std::atomic<void (*)()> Loaded{nullptr};
  std::once_flag Once{};
  std::atomic<bool> Mapped{false};
  void* Handles[8] = {};
};

// Maps the group's libraries (once) and answers the address of function `index`. A library or
// a function that is missing ends the process with a "zelkora:" line on stderr.
void* ResolveLazyGroup(LazyLibraryGroup& group, uint64_t index);
// Maps the group's libraries (once) and answers the address of one of their symbols, null when
// none of them has it.
void* LazyGroupSymbol(LazyLibraryGroup& group, const char* name);
// True once the group's libraries are mapped.
bool LazyGroupLoaded(const LazyLibraryGroup& group);

}  // namespace platform

#define ZK_LAZY_DECLARE_(i, name) void zk_lazy_##name();
#define ZK_LAZY_SLOT_(i, name) reinterpret_cast<void*>(&zk_lazy_##name),
#define ZK_LAZY_NAME_(i, name) #name,
#define ZK_LAZY_STUB_(i, name)            \
  ".globl " #name "\n"                    \
  ".type " #name ",@function\n"           \
  #name ":\n"                             \
  "  endbr64\n"                           \
  "  jmp *zk_lazy_slots+" #i "*8(%rip)\n" \
  ".size " #name ",.-" #name "\n"         \
  "zk_lazy_" #name ":\n"                  \
  "  endbr64\n"                           \
  "  pushq $" #i "\n"                     \
  "  jmp zk_lazy_common\n"

// The stubs, and the common lazy path: it saves the argument registers, asks the resolver and
// jumps to the real function.
#define ZK_LAZY_COMMON_PATH_                          \
  "zk_lazy_common:\n"                                 \
  "  pushq %rdi\n"                                    \
  "  pushq %rsi\n"                                    \
  "  pushq %rdx\n"                                    \
  "  pushq %rcx\n"                                    \
  "  pushq %r8\n"                                     \
  "  pushq %r9\n"                                     \
  "  pushq %rax\n"                                    \
  "  subq $136, %rsp\n"                               \
  "  movdqu %xmm0, 0(%rsp)\n"                         \
  "  movdqu %xmm1, 16(%rsp)\n"                        \
  "  movdqu %xmm2, 32(%rsp)\n"                        \
  "  movdqu %xmm3, 48(%rsp)\n"                        \
  "  movdqu %xmm4, 64(%rsp)\n"                        \
  "  movdqu %xmm5, 80(%rsp)\n"                        \
  "  movdqu %xmm6, 96(%rsp)\n"                        \
  "  movdqu %xmm7, 112(%rsp)\n"                       \
  "  movq 192(%rsp), %rdi\n"                          \
  "  call zk_lazy_resolve\n"                          \
  "  movq %rax, %r11\n"                               \
  "  movdqu 0(%rsp), %xmm0\n"                         \
  "  movdqu 16(%rsp), %xmm1\n"                        \
  "  movdqu 32(%rsp), %xmm2\n"                        \
  "  movdqu 48(%rsp), %xmm3\n"                        \
  "  movdqu 64(%rsp), %xmm4\n"                        \
  "  movdqu 80(%rsp), %xmm5\n"                        \
  "  movdqu 96(%rsp), %xmm6\n"                        \
  "  movdqu 112(%rsp), %xmm7\n"                       \
  "  addq $136, %rsp\n"                               \
  "  popq %rax\n"                                     \
  "  popq %r9\n"                                      \
  "  popq %r8\n"                                      \
  "  popq %rcx\n"                                     \
  "  popq %rdx\n"                                     \
  "  popq %rsi\n"                                     \
  "  popq %rdi\n"                                     \
  "  addq $8, %rsp\n"                                 \
  "  jmp *%r11\n"

// The slots, the lazy labels and the resolver are local to the file; only the stubs, named after
// the library functions, are global (and hidden: the executable does not export them).
#define ZK_LAZY_LIBRARY_GROUP(group, ...)                                                           \
  extern "C" {                                                                                      \
  ZK_LAZY_FUNCTIONS(ZK_LAZY_DECLARE_)                                                               \
  static void* zk_lazy_slots[] __asm__("zk_lazy_slots") = {ZK_LAZY_FUNCTIONS(ZK_LAZY_SLOT_)};      \
  }                                                                                                 \
  namespace {                                                                                       \
  const char* const zk_lazy_names[] = {ZK_LAZY_FUNCTIONS(ZK_LAZY_NAME_)};                           \
  const char* const zk_lazy_libraries[] = {__VA_ARGS__};                                            \
  }                                                                                                 \
  static platform::LazyLibraryGroup group{zk_lazy_libraries,                                        \
                                          sizeof zk_lazy_libraries / sizeof zk_lazy_libraries[0],   \
                                          zk_lazy_names, sizeof zk_lazy_names / sizeof zk_lazy_names[0], \
                                          zk_lazy_slots};                                           \
  extern "C" {                                                                                      \
  __attribute__((used, noinline, noclone)) static void* zk_lazy_resolve(uint64_t index) __asm__(   \
      "zk_lazy_resolve");                                                                           \
  __attribute__((used, noinline, noclone)) static void* zk_lazy_resolve(uint64_t index) {           \
    return platform::ResolveLazyGroup(group, index);                                                \
  }                                                                                                 \
  }                                                                                                 \
  asm(".pushsection .text\n" ZK_LAZY_FUNCTIONS(ZK_LAZY_STUB_) ZK_LAZY_COMMON_PATH_ ".popsection\n");
