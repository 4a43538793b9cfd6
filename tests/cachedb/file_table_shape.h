// A table shaped like the file table (16-byte unique key, 112-byte rows), one declaration for
// the table engine's tests and its benchmark.
#pragma once
#include <cstdint>

#include "cachedb/DBLite.h"

namespace dbltest {

// A table shaped like the file table: 16-byte unique key, 112-byte rows.
inline const TDBLiteField kFileFields[] = {
    {"Key", FieldUInt128, 0, 16, IndexBTreeUnique, 0},
    {"Seq", FieldUInt32, 0, 4, IndexNone, Seq32},
    {"Size", FieldUInt64, 0, 8, IndexNone, 0},
    {"Time", FieldUInt64, 0, 8, IndexNone, 0},
    {"Sum", FieldUInt64, 0, 8, IndexBTreeNonUnique, 0},
    {"A", FieldUInt64, 0, 8, IndexNone, 0},
    {"B", FieldUInt64, 0, 8, IndexNone, 0},
    {"C", FieldUInt64, 0, 8, IndexNone, 0},
    {"D", FieldUInt64, 0, 8, IndexNone, 0},
    {"E", FieldUInt64, 0, 8, IndexNone, 0},
    {"F", FieldUInt32, 0, 4, IndexNone, 0},
    {"G", FieldUInt32, 0, 4, IndexNone, 0},
    {"H", FieldUInt32, 0, 4, IndexNone, 0},
};
constexpr uint32_t kFileFieldCount = 13;

}  // namespace dbltest
