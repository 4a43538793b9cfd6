// Drives a metadata table file through what a search does with it: open at level 2, walk the
// row chain, look keys up, insert rows the way the metadata writer does, delete by key, close.
// Shared by the damaged-file tests and the fuzz program, so it needs nothing but the engine.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cachedb/CacheTables.h"
#include "cachedb/DBLite.h"
#include "cachedb/DBLiteCheck.h"
#include "foundation/ExceptionEx.h"

namespace dblexercise {

struct Outcome {
  eObjectError Open = ObjectFailed;
  uint64_t Walked = 0;    // live rows met by the walk
  uint32_t Inserted = 0;  // rows the inserts placed
  uint32_t Failed = 0;    // engine calls that threw (a clean error, not a fault)
};

// Runs the table file <folder>/TM.dbl through open, walk, find, `inserts` inserts and deletes.
inline Outcome ExerciseMetadataTable(const UnicodeString& folder, uint32_t inserts = 30) {
  Outcome out;
  const sCacheTableDecl& d = CacheTableDecl(ctTM);
  TDBLiteTable t(folder, d.Name, CacheTableFields(ctTM), d.FieldCount, d.Schema, false);
  out.Open = OpenTable(t, 2);
  if (out.Open != ObjectOk) return out;
  std::vector<uint32_t> keys;
  try {
    TDBLiteShared s(t);
    uint8_t* row = t.RowAt(t.Map().DataHeader().FirstRow());
    while (row) {
      if (dbl::RowKind(row) == dbl::kRowLive) {
        ++out.Walked;
        keys.push_back(uint32_t(t.ReadInt(row, fTM_uiFK)));
        uint8_t* cursor = nullptr;
        for (uint32_t i = 0; i < kTMTextCount; ++i) (void)t.ReadWText(row, &cursor, fTM_CameraMaker + i);
      }
      row = t.Map().NextRow(row, true);
    }
  } catch (...) {
    ++out.Failed;
  }
  try {
    TDBLiteShared s(t);
    for (uint32_t k : keys)
      if (const uint8_t* row = t.FindRow64(fTM_uiFK, k)) (void)t.ReadInt(row, fTM_Year);
    (void)t.FindRow64(fTM_uiFK, 0xFFFFFFF0u);
  } catch (...) {
    ++out.Failed;
  }
  static const char16_t* const kTexts[kTMTextCount] = {u"Maker", u"Model", u"A title", u"", u"Artist",
                                                       u"Genre", u"A comment of some length"};
  for (uint32_t n = 0; n < inserts; ++n) {
    sTMFixed fixed{};
    fixed.uiFK = 0x70000000u + n;
    fixed.Year = uint16_t(1990 + n);
    int32_t length = int32_t(sizeof(sTMFixed));
    for (const char16_t* text : kTexts) length += 1 + 2 * int32_t(std::char_traits<char16_t>::length(text)) + 2;
    try {
      uint8_t* row = t.BeginInsertRow(length, false);
      try {
        t.CopyRowData(row, &fixed, int32_t(sizeof(fixed)), true);
        uint8_t* cursor = nullptr;
        for (uint32_t i = 0; i < kTMTextCount; ++i) t.WriteWText(row, cursor, fTM_CameraMaker + i, kTexts[i]);
      } catch (...) {
        t.EndInsertRow(row);
        throw;
      }
      if (!t.EndInsertRow(row)) ++out.Inserted;
    } catch (...) {
      ++out.Failed;
    }
  }
  try {
    TDBLiteExclusive x(t);
    for (size_t i = 0; i < keys.size(); i += 3) t.DeleteRowsByKey(fTM_uiFK, keys[i]);
    for (uint32_t n = 0; n < inserts; n += 2) t.DeleteRowsByKey(fTM_uiFK, 0x70000000u + n);
  } catch (...) {
    ++out.Failed;
  }
  CloseTable(t);
  return out;
}

}  // namespace dblexercise
