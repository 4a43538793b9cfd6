// The image pool's decoding methods: each decodes a picture and fills the worker's grid
// sampler with it. A picture with a side under max(24, ImageSizeMin) or more pixels than
// ImageResolutionMax raises "Bad image dimension!"; a picture that cannot be decoded raises
// "Cannot decode image!".
#pragma once
#include <cstdint>
#include "platform/text.h"

class TAVcodec;
class TImageGridSampler;

// JPEG through libjpeg, turned by the EXIF orientation where ET_Jpeg allows.
void File2HashMethod_TJPEGImage(const UnicodeString& path, TImageGridSampler& sampler);
// PNG through libpng by its colour type: 4 blended (BlendPngAlpha8) and sampled at 8 bits, 6
// blended to grey (BlendPngAlphaGray24) at 24, 0, 2 and 3 at 24.
void File2HashMethod_TPngImage(const UnicodeString& path, TImageGridSampler& sampler);
// Through the decoder object, which holds the worker's sampler: 32-bit pictures stay 32 bits,
// the rest are 24.
void File2HashMethod_TBitmap(const UnicodeString& path, TAVcodec& codec);
// The first frame, alpha composited over white.
void File2HashMethod_TGIFImage(const UnicodeString& path, TAVcodec& codec);
// The platform decode (FFmpeg, HEIF and AVIF through libheif) with the EXIF turn.
void File2HashMethod_TWICImage(const UnicodeString& path, TAVcodec& codec);
void File2HashMethod_LibAvCodec(const UnicodeString& path, TAVcodec& codec);

// The shell thumbnail at 512 pixels (for RAW files their largest embedded picture, with the
// photo's size and turn as the media fields).
void File2HashMethod_Thumbnail2Image(const UnicodeString& path, TImageGridSampler& sampler);

// Runs the method of a card's hash decoder (1, 2, 3, 4, 7, 13, 14); false for another one.
bool File2HashMethod(uint8_t method, const UnicodeString& path, TAVcodec& codec, TImageGridSampler& sampler);
