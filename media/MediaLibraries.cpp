// The media libraries (FFmpeg and libheif) are mapped at the first call of one of their
// functions (platform/lazylib.h), so that a process that never decodes media never loads them
// (they pull in about a hundred shared objects).
#include "media/MediaLibraries.h"

#include "platform/lazylib.h"

// index, name: every function of the media libraries that the program calls.
#define ZK_LAZY_FUNCTIONS(X) \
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

// The shared objects, by their names at build time.
ZK_LAZY_LIBRARY_GROUP(gMedia, ZELKORA_SONAME_AVUTIL, ZELKORA_SONAME_SWRESAMPLE, ZELKORA_SONAME_SWSCALE,
                      ZELKORA_SONAME_AVCODEC, ZELKORA_SONAME_AVFORMAT, ZELKORA_SONAME_HEIF)

void LoadMediaLibraries() { platform::ResolveLazyGroup(gMedia, 0); }

void SetMediaLibrariesLoadedHook(void (*hook)()) { gMedia.Loaded.store(hook); }

bool MediaLibrariesLoaded() { return platform::LazyGroupLoaded(gMedia); }
