// The media libraries (FFmpeg and libheif) are mapped at the first call of one of their
// functions, so that a process that never decodes media never loads them (they pull in about a
// hundred shared objects). Each function the program uses has a stub here that jumps through
// its slot; every slot first leads to a resolver that loads the libraries once, looks up every
// function and fills all the slots. x86-64 System V only: the resolver keeps the argument
// registers (vector ones and the vararg count in rax included) for the real call.
#include "media/MediaLibraries.h"


#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/dynlib.h"

#if !defined(__x86_64__) || !defined(__ELF__)
#error "the media library stubs are written for x86-64 ELF"
#endif

// index, name: every function of the media libraries that the program calls.
#define ZELKORA_MEDIA_FUNCTIONS(X) \
  X(0, av_channel_layout_default) \
  X(1, av_dict_free) \
  X(2, av_dict_get) \
  X(3, av_dict_set) \
  X(4, av_dict_set_int) \
  X(5, av_display_rotation_get) \
  X(6, av_find_best_stream) \
  X(7, av_frame_alloc) \
  X(8, av_frame_free) \
  X(9, av_frame_get_buffer) \
  X(10, av_frame_unref) \
  X(11, av_get_packed_sample_fmt) \
  X(12, av_get_sample_fmt_name) \
  X(13, av_log_format_line) \
  X(14, av_log_set_callback) \
  X(15, av_log_set_level) \
  X(16, av_packet_alloc) \
  X(17, av_packet_free) \
  X(18, av_packet_unref) \
  X(19, av_pix_fmt_desc_get) \
  X(20, av_read_frame) \
  X(21, av_rescale) \
  X(22, av_rescale_q) \
  X(23, av_rescale_q_rnd) \
  X(24, av_sample_fmt_is_planar) \
  X(25, av_seek_frame) \
  X(26, av_stream_get_side_data) \
  X(27, av_strerror) \
  X(28, av_version_info) \
  X(29, avcodec_alloc_context3) \
  X(30, avcodec_descriptor_get) \
  X(31, avcodec_find_decoder) \
  X(32, avcodec_find_decoder_by_name) \
  X(33, avcodec_flush_buffers) \
  X(34, avcodec_free_context) \
  X(35, avcodec_open2) \
  X(36, avcodec_parameters_to_context) \
  X(37, avcodec_receive_frame) \
  X(38, avcodec_send_packet) \
  X(39, avcodec_version) \
  X(40, avformat_alloc_context) \
  X(41, avformat_close_input) \
  X(42, avformat_find_stream_info) \
  X(43, avformat_open_input) \
  X(44, avformat_version) \
  X(45, avutil_version) \
  X(46, heif_context_alloc) \
  X(47, heif_context_free) \
  X(48, heif_context_get_primary_image_handle) \
  X(49, heif_context_read_from_memory_without_copy) \
  X(50, heif_context_set_maximum_image_size_limit) \
  X(51, heif_decode_image) \
  X(52, heif_decoding_options_alloc) \
  X(53, heif_decoding_options_free) \
  X(54, heif_image_get_height) \
  X(55, heif_image_get_plane_readonly) \
  X(56, heif_image_get_width) \
  X(57, heif_image_handle_get_height) \
  X(58, heif_image_handle_get_width) \
  X(59, heif_image_handle_has_alpha_channel) \
  X(60, heif_image_handle_release) \
  X(61, heif_image_release) \
  X(62, swr_alloc_set_opts2) \
  X(63, swr_convert) \
  X(64, swr_free) \
  X(65, swr_get_out_samples) \
  X(66, swr_init) \
  X(67, swresample_version) \
  X(68, sws_freeContext) \
  X(69, sws_getCachedContext) \
  X(70, sws_getContext) \
  X(71, sws_scale) \
  X(72, swscale_version)

namespace {

enum : uint32_t {
#define X(i, name) kFn_##name = i,
  ZELKORA_MEDIA_FUNCTIONS(X)
#undef X
  kFunctionCount
};

const char* const kNames[] = {
#define X(i, name) #name,
    ZELKORA_MEDIA_FUNCTIONS(X)
#undef X
};

// The shared objects, by their names at build time.
const char* const kLibraries[] = {ZELKORA_SONAME_AVUTIL, ZELKORA_SONAME_SWRESAMPLE, ZELKORA_SONAME_SWSCALE,
                                  ZELKORA_SONAME_AVCODEC, ZELKORA_SONAME_AVFORMAT, ZELKORA_SONAME_HEIF};

}  // namespace

extern "C" {
#define X(i, name) __attribute__((visibility("hidden"))) void zk_lazy_##name();
ZELKORA_MEDIA_FUNCTIONS(X)
#undef X

// Read by the stubs; written once, under the resolver's lock, before any real call.
__attribute__((visibility("hidden"))) void* zk_media_slots[kFunctionCount] = {
#define X(i, name) reinterpret_cast<void*>(&zk_lazy_##name),
    ZELKORA_MEDIA_FUNCTIONS(X)
#undef X
};

// Called by the common lazy path with the index of the function asked for; answers its address.
__attribute__((visibility("hidden"), used)) void* zk_media_resolve(uint64_t index) {
  static std::once_flag once;
  std::call_once(once, [] {
    void* handles[sizeof kLibraries / sizeof kLibraries[0]] = {};
    for (size_t k = 0; k < sizeof kLibraries / sizeof kLibraries[0]; ++k) {
      std::string why;
      handles[k] = platform::LoadLibraryNow(kLibraries[k], &why);
      if (!handles[k]) {
        std::fprintf(stderr, "zelkora: cannot load %s: %s\n", kLibraries[k], why.c_str());
        std::abort();
      }
    }
    void* found[kFunctionCount];
    for (uint32_t i = 0; i < kFunctionCount; ++i) {
      found[i] = nullptr;
      for (void* h : handles)
        if ((found[i] = platform::LibrarySymbol(h, kNames[i])) != nullptr) break;
      if (!found[i]) {
        std::fprintf(stderr, "zelkora: the media libraries have no %s\n", kNames[i]);
        std::abort();
      }
    }
    for (uint32_t i = 0; i < kFunctionCount; ++i)
      __atomic_store_n(&zk_media_slots[i], found[i], __ATOMIC_RELEASE);
  });
  return __atomic_load_n(&zk_media_slots[index], __ATOMIC_ACQUIRE);
}
}

void LoadMediaLibraries() { zk_media_resolve(0); }

// The stubs, and the common lazy path: it saves the argument registers, asks the resolver and
// jumps to the real function with the caller's registers and stack as they were.
#define X(i, name)                                      \
  ".globl " #name "\n"                                  \
  ".type " #name ",@function\n"                         \
  #name ":\n"                                           \
  "  endbr64\n"                                         \
  "  jmp *zk_media_slots+" #i "*8(%rip)\n"              \
  ".size " #name ",.-" #name "\n"                       \
  "zk_lazy_" #name ":\n"                                \
  "  endbr64\n"                                         \
  "  pushq $" #i "\n"                                   \
  "  jmp zk_media_lazy\n"
asm(".pushsection .text\n"
    ZELKORA_MEDIA_FUNCTIONS(X)
    "zk_media_lazy:\n"
    "  pushq %rdi\n"
    "  pushq %rsi\n"
    "  pushq %rdx\n"
    "  pushq %rcx\n"
    "  pushq %r8\n"
    "  pushq %r9\n"
    "  pushq %rax\n"
    "  subq $136, %rsp\n"
    "  movdqu %xmm0, 0(%rsp)\n"
    "  movdqu %xmm1, 16(%rsp)\n"
    "  movdqu %xmm2, 32(%rsp)\n"
    "  movdqu %xmm3, 48(%rsp)\n"
    "  movdqu %xmm4, 64(%rsp)\n"
    "  movdqu %xmm5, 80(%rsp)\n"
    "  movdqu %xmm6, 96(%rsp)\n"
    "  movdqu %xmm7, 112(%rsp)\n"
    "  movq 192(%rsp), %rdi\n"
    "  call zk_media_resolve\n"
    "  movq %rax, %r11\n"
    "  movdqu 0(%rsp), %xmm0\n"
    "  movdqu 16(%rsp), %xmm1\n"
    "  movdqu 32(%rsp), %xmm2\n"
    "  movdqu 48(%rsp), %xmm3\n"
    "  movdqu 64(%rsp), %xmm4\n"
    "  movdqu 80(%rsp), %xmm5\n"
    "  movdqu 96(%rsp), %xmm6\n"
    "  movdqu 112(%rsp), %xmm7\n"
    "  addq $136, %rsp\n"
    "  popq %rax\n"
    "  popq %r9\n"
    "  popq %r8\n"
    "  popq %rcx\n"
    "  popq %rdx\n"
    "  popq %rsi\n"
    "  popq %rdi\n"
    "  addq $8, %rsp\n"
    "  jmp *%r11\n"
    ".popsection\n");
#undef X
