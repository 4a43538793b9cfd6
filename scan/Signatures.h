// Loading, saving and indexing the signature holders of scanned items.
#pragma once
#include <cstdint>

#include "scan/ScanItem.h"

class TPoolHeap;

// Image (count words, 8 bytes each) and audio (24 words of 4 bytes): the number of words read,
// 0 when the buffer was there already, -1 when too few rows exist (logged, nothing kept).
// Video: the number of entries read (at most count), 0 when a section was filled already.
int32_t LoadSubHash(sSignatureHolder& holder, TPoolHeap& heap, uint32_t uiFK, int32_t count);
// Writes the holder's rows under uiFK, after deleting the rows uiFK has in that table.
void SaveSubHash(const sSignatureHolder& holder, uint32_t uiFK);
// Gives the buffer back to the heap and empties the video sections.
void FreeSubHash(sSignatureHolder& holder, TPoolHeap& heap);
// Replaces a 10-word image buffer by a copy of its first five words.
void ReallocRecordInHeap(sSignatureHolder& holder, TPoolHeap& heap);
// Entries of the section whose key-frame flag is set.
int32_t CountVideoSubHashes(const sSignatureHolder& holder, int32_t section);
// Builds the missing section indexes, key set and sampling plan.
void BuildVideoSubHashIndex(sSignatureHolder& holder, uint32_t indexMask, uint32_t keyMask, uint32_t durationMs);
