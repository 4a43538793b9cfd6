// Table file layout of the table engine: headers, row headers, field descriptors, type codes,
// row-size figures, field offsets and the file-size series. Rows are packed and unaligned, so
// every access goes through the byte helpers below (little-endian).
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/text.h"

static_assert(std::endian::native == std::endian::little, "table files are little-endian");

// The file offset of a row's header; 0 for none.
using RowId = uint64_t;

namespace dbl {

// ---- byte helpers -------------------------------------------------------------------------

inline uint8_t Ld8(const uint8_t* p) { return *p; }
inline uint16_t Ld16(const uint8_t* p) { uint16_t v; std::memcpy(&v, p, 2); return v; }
inline uint32_t Ld32(const uint8_t* p) { uint32_t v; std::memcpy(&v, p, 4); return v; }
inline uint64_t Ld64(const uint8_t* p) { uint64_t v; std::memcpy(&v, p, 8); return v; }
inline int32_t LdI32(const uint8_t* p) { int32_t v; std::memcpy(&v, p, 4); return v; }
inline float LdF32(const uint8_t* p) { float v; std::memcpy(&v, p, 4); return v; }
inline void St8(uint8_t* p, uint8_t v) { *p = v; }
inline void St16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void St32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void St64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }
inline void StI32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }

// ---- layout constants ---------------------------------------------------------------------

constexpr uint32_t kFileHeaderSize = 544;
constexpr uint32_t kDataHeaderSize = 64;
constexpr uint32_t BeginRows = 608;  // first row position of view 0, and the head view size
constexpr uint32_t kRowHeaderSize = 16;
constexpr uint32_t kNameChars = 260;
constexpr uint8_t kFormatVersion = 3;
constexpr uint8_t kFileKindTable = 'T';

constexpr uint8_t kRowLive = 'C';
constexpr uint8_t kRowFree = 'L';
constexpr uint8_t kRowGone = 'D';

constexpr uint8_t kStatusRead = 'R';
constexpr uint8_t kStatusWrite = 'W';

// Data header field offsets (relative to the data header at file offset 544).
namespace dh {
constexpr uint32_t RowCount = 0;
constexpr uint32_t Status = 8;
constexpr uint32_t Schema = 12;
constexpr uint32_t FieldCount = 14;
constexpr uint32_t MinRowLen = 16;
constexpr uint32_t MaxRowLen = 18;
constexpr uint32_t Seq32 = 20;
constexpr uint32_t Seq64 = 24;
constexpr uint32_t FirstRow = 32;
constexpr uint32_t LastRow = 40;
constexpr uint32_t SearchRow = 48;
constexpr uint32_t Mark = 56;
}  // namespace dh

// Row header field offsets.
namespace rh {
constexpr uint32_t Kind = 1;
constexpr uint32_t Day = 2;
constexpr uint32_t Lock = 4;
constexpr uint32_t Prev = 8;
constexpr uint32_t Next = 10;
constexpr uint32_t Len = 12;
}  // namespace rh

inline uint8_t RowKind(const uint8_t* r) { return r[rh::Kind]; }
inline void SetRowKind(uint8_t* r, uint8_t k) { r[rh::Kind] = k; }
inline uint16_t RowDay(const uint8_t* r) { return Ld16(r + rh::Day); }
inline void SetRowDay(uint8_t* r, uint16_t d) { St16(r + rh::Day, d); }
inline uint32_t RowLockHolder(const uint8_t* r) { return Ld32(r + rh::Lock); }
inline void SetRowLockHolder(uint8_t* r, uint32_t t) { St32(r + rh::Lock, t); }
inline uint16_t RowPrev(const uint8_t* r) { return Ld16(r + rh::Prev); }
inline void SetRowPrev(uint8_t* r, uint16_t v) { St16(r + rh::Prev, v); }
inline uint16_t RowNext(const uint8_t* r) { return Ld16(r + rh::Next); }
inline void SetRowNext(uint8_t* r, uint16_t v) { St16(r + rh::Next, v); }
inline uint16_t RowDataLen(const uint8_t* r) { return Ld16(r + rh::Len); }
inline void SetRowDataLen(uint8_t* r, uint16_t v) { St16(r + rh::Len, v); }
// Row length: data length + 16 as a 16-bit number.
inline uint16_t RowLength(const uint8_t* r) { return uint16_t(RowDataLen(r) + kRowHeaderSize); }

// Writes an empty free-place header (kind 'L', both links and data length 0); the other header
// bytes are left as they are.
inline void WriteEmptyFreePlace(uint8_t* r) {
  SetRowKind(r, kRowFree);
  SetRowPrev(r, 0);
  SetRowNext(r, 0);
  SetRowDataLen(r, 0);
}

// Accessor of a mapped data header.
// Threads: a view of mapped bytes; the table lock guards them.
class TDataHeader {
 public:
  explicit TDataHeader(uint8_t* p) : p_(p) {}
  uint8_t* Bytes() const { return p_; }
  uint64_t RowCount() const { return Ld64(p_ + dh::RowCount); }
  void SetRowCount(uint64_t v) { St64(p_ + dh::RowCount, v); }
  uint8_t Status() const { return p_[dh::Status]; }
  void SetStatus(uint8_t v) { p_[dh::Status] = v; }
  uint16_t Schema() const { return Ld16(p_ + dh::Schema); }
  uint16_t FieldCount() const { return Ld16(p_ + dh::FieldCount); }
  uint16_t MinRowLen() const { return Ld16(p_ + dh::MinRowLen); }
  uint16_t MaxRowLen() const { return Ld16(p_ + dh::MaxRowLen); }
  uint32_t Seq32() const { return Ld32(p_ + dh::Seq32); }
  void SetSeq32(uint32_t v) { St32(p_ + dh::Seq32, v); }
  uint64_t Seq64() const { return Ld64(p_ + dh::Seq64); }
  void SetSeq64(uint64_t v) { St64(p_ + dh::Seq64, v); }
  RowId FirstRow() const { return Ld64(p_ + dh::FirstRow); }
  void SetFirstRow(RowId v) { St64(p_ + dh::FirstRow, v); }
  RowId LastRow() const { return Ld64(p_ + dh::LastRow); }
  void SetLastRow(RowId v) { St64(p_ + dh::LastRow, v); }
  RowId SearchRow() const { return Ld64(p_ + dh::SearchRow); }
  void SetSearchRow(RowId v) { St64(p_ + dh::SearchRow, v); }

 private:
  uint8_t* p_;
};

}  // namespace dbl

// ---- schema -------------------------------------------------------------------------------

// Type codes: class in the top four bits (1 number, 2 fixed text or bytes, 4 variable), the
// sub-kind in the next four, the width (numbers) or prefix width (variable) in the low byte.
enum eFieldType : uint16_t {
  FieldInt8 = 0x1101,
  FieldInt16 = 0x1102,
  FieldInt32 = 0x1104,
  FieldInt64 = 0x1108,
  FieldUInt8 = 0x1201,
  FieldUInt16 = 0x1202,
  FieldUInt32 = 0x1204,
  FieldUInt64 = 0x1208,
  FieldFloat = 0x1304,
  FieldUInt128 = 0x1410,
  FieldUInt256 = 0x1420,
  FieldChar = 0x2100,
  FieldUChar = 0x2200,
  FieldBinary = 0x2300,
  FieldVarChar1 = 0x4101,
  FieldVarUChar1 = 0x4201,
  FieldVarBinary1 = 0x4301,
  FieldVarChar2 = 0x4402,
  FieldVarUChar2 = 0x4502,
  FieldVarBinary2 = 0x4602,
};

enum eIndexKind : int32_t {
  IndexNone = 0,
  IndexBTreeUnique = 1,
  IndexBTreeUniqueT2 = 2,
  IndexBTreeNonUnique = 3,
  IndexStdUnique = 4,
  IndexStdNonUnique = 5,
};

// Sequence widths of a field descriptor.
enum : int32_t { SeqNone = 0, Seq32 = 4, Seq64 = 8 };

// One field of a table declaration (a constant array in code; not stored in the file).
struct TDBLiteField {
  char Name[260];
  uint16_t Type;
  uint16_t Reserved;
  int32_t Size;
  int32_t IndexKind;
  int32_t SeqWidth;
};

// The type's text name ("int8", "VARUCHAR1", ...); empty for an unknown code.
const char* FieldTypeName(uint16_t type);

namespace dbl {

inline uint32_t TypeClass(uint16_t type) { return type >> 12; }
inline bool IsNumberType(uint16_t type) { return TypeClass(type) == 1; }
inline bool IsFixedBytesType(uint16_t type) { return TypeClass(type) == 2; }
inline bool IsVariableType(uint16_t type) { return TypeClass(type) == 4; }
// Prefix width of a variable field (1 or 2).
inline uint32_t PrefixWidth(uint16_t type) { return type & 0xFF; }
// The integer types int8..int64, uint8..uint64.
inline bool IsIntegerType(uint16_t type) {
  switch (type) {
    case FieldInt8: case FieldInt16: case FieldInt32: case FieldInt64:
    case FieldUInt8: case FieldUInt16: case FieldUInt32: case FieldUInt64:
      return true;
    default:
      return false;
  }
}
// Key width in bytes of an indexable type (1, 2, 4, 8, 16), 0 for a type without an index.
inline uint32_t KeyWidth(uint16_t type) {
  if (IsIntegerType(type)) return type & 0xFF;
  if (type == FieldFloat) return 4;
  if (type == FieldUInt128) return 16;
  return 0;
}
// Width a fixed field occupies (numbers: low byte of the code; CHAR/UCHAR/BINARY: size).
inline uint32_t FixedWidth(const TDBLiteField& f) {
  if (IsNumberType(f.Type)) return f.Type & 0xFF;
  if (IsFixedBytesType(f.Type)) return uint32_t(f.Size);
  return 0;
}

// Row-size figures and field offsets derived from a declaration.
struct TSchemaFigures {
  uint32_t MinRowLen = kRowHeaderSize;
  uint32_t MaxRowLen = kRowHeaderSize;
  uint32_t MaxDataLen = 0;
  bool HasVariable = false;
  int32_t FirstVariable = -1;
  std::vector<int32_t> Offsets;  // from the row header's start; -1 after the first variable
};
TSchemaFigures ComputeFigures(const TDBLiteField* fields, uint32_t count);

// The file-size series: B = max row length x 1000 (32-bit product).
uint32_t SeriesBase(uint32_t maxRowLen);
// The growth step number of size S (also shown as ExtendId): 0 for S = 0 is not defined here;
// 1 when S < B, else ceil((ln S - ln B) / ln 1.5 + 1) with the quotient taken to single precision.
uint32_t ExtendStep(uint64_t size, uint32_t base);
// trunc(1.5^k x B).
uint64_t SeriesSize(uint32_t k, uint32_t base);

// Writes the 544-byte file header for a table name.
void WriteFileHeader(uint8_t* head, std::u16string_view tableName);
// Writes the 64-byte data header of a new or emptied table.
void WriteEmptyDataHeader(uint8_t* dataHeader, uint16_t schema, uint16_t fieldCount,
                          uint16_t minRowLen, uint16_t maxRowLen);

}  // namespace dbl
