/*
 * Derives row sizes and field offsets from a table declaration, steps along the 1.5-fold file-size
 * series, and fills in the two headers that begin a table file. The maximum row length gives the
 * series base, which ExtendStep and SeriesSize both take. The header writers work on memory the
 * caller supplies, and no state is kept between calls.
 */
#include "cachedb/DBLiteFormat.h"

#include <cmath>

const char* FieldTypeName(uint16_t type) {
  switch (type) {
    case FieldInt8: return "int8";
    case FieldInt16: return "int16";
    case FieldInt32: return "int32";
    case FieldInt64: return "int64";
    case FieldUInt8: return "uint8";
    case FieldUInt16: return "uint16";
    case FieldUInt32: return "uint32";
    case FieldUInt64: return "uint64";
    case FieldFloat: return "float";
    case FieldUInt128: return "uint128";
    case FieldUInt256: return "uint256";
    case FieldChar: return "CHAR";
    case FieldUChar: return "UCHAR";
    case FieldBinary: return "BINARY";
    case FieldVarChar1: return "VARCHAR1";
    case FieldVarUChar1: return "VARUCHAR1";
    case FieldVarBinary1: return "VARBINARY1";
    case FieldVarChar2: return "VARCHAR2";
    case FieldVarUChar2: return "VARUCHAR2";
    case FieldVarBinary2: return "VARBINARY2";
    default: return "";
  }
}

namespace dbl {

TSchemaFigures ComputeFigures(const TDBLiteField* fields, uint32_t count) {
  TSchemaFigures f;
  f.Offsets.assign(count, -1);
  uint32_t fixed = 0, prefixes = 0, varMax = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const TDBLiteField& d = fields[i];
    if (IsVariableType(d.Type)) {
      prefixes += PrefixWidth(d.Type);
      // Size counts the content alone, so the prefix is added to it. An int32 and a VARCHAR1 of
      // size 10 give a minimum row of 16 + 4 + 1 = 21 and a maximum of 16 + 4 + 11 = 31.
      varMax += PrefixWidth(d.Type) + uint32_t(d.Size);
      f.HasVariable = true;
    } else if (IsNumberType(d.Type) || IsFixedBytesType(d.Type)) {
      fixed += FixedWidth(d);
    }
  }
  f.MinRowLen = kRowHeaderSize + fixed + prefixes;
  f.MaxRowLen = kRowHeaderSize + fixed + varMax;
  f.MaxDataLen = f.MaxRowLen - kRowHeaderSize;

  // Offsets are known up to and including the first variable field.
  if (count > 0) f.Offsets[0] = int32_t(kRowHeaderSize);
  bool variableSeen = count > 0 && IsVariableType(fields[0].Type);
  if (variableSeen) f.FirstVariable = 0;
  for (uint32_t i = 1; i < count; ++i) {
    if (variableSeen) break;
    // The first variable field still gets an offset, as only fixed widths precede it: int32,
    // int64, VARCHAR1 start at 16, 20 and 28. Later fields keep -1, since their place depends on
    // each row's content.
    f.Offsets[i] = f.Offsets[i - 1] + int32_t(FixedWidth(fields[i - 1]));
    if (IsVariableType(fields[i].Type)) {
      f.FirstVariable = int32_t(i);
      variableSeen = true;
    }
  }
  return f;
}

uint32_t SeriesBase(uint32_t maxRowLen) { return maxRowLen * 1000u; }

uint32_t ExtendStep(uint64_t size, uint32_t base) {
  if (size < base) return 1;
  double q = (std::log(double(size)) - std::log(double(base))) / 0.40546509623527527 + 1.0;
  // Narrowing to float before rounding up absorbs the tiny error of the logarithms, which could
  // lift an exact step by one. With base 16000, size 24000 gives 2 and 24001 gives 3.
  return uint32_t(std::ceil(float(q)));
}

uint64_t SeriesSize(uint32_t k, uint32_t base) {
  return uint64_t(std::pow(1.5, double(k)) * double(base));
}

void WriteFileHeader(uint8_t* head, std::u16string_view tableName) {
  // The filler goes in first, so bytes that no later line sets stay 'X'.
  std::memset(head, 'X', kFileHeaderSize);
  std::memcpy(head, "DBLT", 4);
  head[4] = kFormatVersion;
  head[5] = kFileKindTable;
  uint8_t* name = head + 24;
  std::memset(name, 0, kNameChars * 2);
  // A name of 260 or more UTF-16 units fills the area with no zero behind it, so a reader must
  // stop at kNameChars.
  size_t n = tableName.size() < kNameChars ? tableName.size() : kNameChars;
  for (size_t i = 0; i < n; ++i) St16(name + 2 * i, uint16_t(tableName[i]));
}

void WriteEmptyDataHeader(uint8_t* d, uint16_t schema, uint16_t fieldCount, uint16_t minRowLen,
                          uint16_t maxRowLen) {
  std::memset(d, 0, kDataHeaderSize);
  d[dh::Status] = kStatusRead;
  St16(d + dh::Schema, schema);
  St16(d + dh::FieldCount, fieldCount);
  St16(d + dh::MinRowLen, minRowLen);
  St16(d + dh::MaxRowLen, maxRowLen);
  std::memcpy(d + dh::Mark, "<=DATA=>", 8);
}

}  // namespace dbl
