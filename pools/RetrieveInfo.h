// The media information readers of image and video items: each reads a file's media values
// once, under the item's cache row lock, into the item and its row.
#pragma once
#include <atomic>

class TScanItem;
struct sVideoInfo;

// `decoder` is the calling thread's TAVcodec. True when the item has its information afterwards.
// Images: DepthOrChannels, MediaWidth, MediaHeight and Orientation.
bool RetrieveImageInfo(TScanItem& item, void* decoder, const std::atomic<bool>* stop);
// Videos: MediaDuration, MediaRate, MediaWidth and MediaHeight, then RetrieveVideoInfoNext.
bool RetrieveVideoInfo(TScanItem& item, void* decoder, const std::atomic<bool>* stop);
// The rest of a video's values: CodecId, Orientation, MediaBitrate and DepthOrChannels (its
// audio channels).
void RetrieveVideoInfoNext(TScanItem& item, const sVideoInfo& info);

// Installs both as the item's readers of kinds 1 and 2.
void InstallMediaInfoReaders();
