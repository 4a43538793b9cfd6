// Opening an outside media file with FFmpeg so that nothing in it steers reading elsewhere:
// only the file protocol, only the named file, only the demuxers the identity cards need.
#pragma once
#include <cstdint>
#include <memory>
#include "platform/text.h"

struct AVFormatContext;

struct FormatContextCloser {
  void operator()(AVFormatContext* c) const;
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextCloser>;

// The demuxers an audio or video file may be read with.
extern const char* const kMediaFormatWhitelist;

// Opens `path` ("file:" + the absolute path) with those limits; `deadlineMs` bounds the time
// spent in the library's calls on it (0: none). Null with the FFmpeg error in `err`.
FormatContextPtr OpenMediaInput(const UnicodeString& path, int& err, uint32_t deadlineMs = 0);
