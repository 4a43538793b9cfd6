/*
 * Turns the plain field lists of the five cache tables into the descriptor arrays the table
 * objects take, and hashes a path into the 16-byte key of the file table. A field's number is its
 * position in its list, and order and sizes together give the layout of the packed row structs in
 * the header. CacheTableFields scrambles the names of all the tables on its first call and hands
 * out pointers into that static storage, while CacheFieldName reads the plain lists. kDecls and
 * the static array are indexed by eCacheTable, so both must keep its order.
 */
#include "cachedb/CacheTables.h"

#include <xxhash.h>

#include <array>
#include <cstring>
#include <vector>

#include "foundation/CharCrypt.h"

namespace {

// A declaration as written here: plain names, scrambled when the descriptor array is built.
struct sPlainField {
  const char* Name;
  uint16_t Type;
  int32_t Size;
  int32_t IndexKind;
  int32_t SeqWidth;
};

// The sizes add up to the 96 bytes of sTFRow: 16 for the key, five times 8 up to byte 56, eight
// single bytes up to 64, 8 bytes of small fields, then six times 4. A moved, added or resized
// entry needs the same change in eTFField and sTFRow. RowSeq is numbered by InsertRow, which
// overwrites the caller's value.
const sPlainField kTF[] = {
    {"PathHash", FieldUInt128, 16, IndexBTreeUnique, SeqNone},
    {"FileSize", FieldUInt64, 8, IndexNone, SeqNone},
    {"FileDate", FieldUInt64, 8, IndexNone, SeqNone},
    {"Checksum4K", FieldUInt64, 8, IndexNone, SeqNone},
    {"ChecksumFull", FieldUInt64, 8, IndexBTreeNonUnique, SeqNone},
    {"ChecksumPercent", FieldUInt64, 8, IndexNone, SeqNone},
    {"RowStatus", FieldUInt8, 1, IndexNone, SeqNone},
    {"DepthOrChannels", FieldUInt8, 1, IndexNone, SeqNone},
    {"Checksum4KDone", FieldUInt8, 1, IndexNone, SeqNone},
    {"ChecksumFullDone", FieldUInt8, 1, IndexNone, SeqNone},
    {"ChecksumPercentDone", FieldUInt8, 1, IndexNone, SeqNone},
    {"InfoRetrieved", FieldUInt8, 1, IndexNone, SeqNone},
    {"MetadataStored", FieldUInt8, 1, IndexNone, SeqNone},
    {"ThumbnailState", FieldUInt8, 1, IndexNone, SeqNone},
    {"SubHashCount", FieldInt16, 2, IndexNone, SeqNone},
    {"SpareFlag", FieldUInt8, 1, IndexNone, SeqNone},
    {"Orientation", FieldUInt8, 1, IndexNone, SeqNone},
    {"MediaWidth", FieldInt16, 2, IndexNone, SeqNone},
    {"MediaHeight", FieldInt16, 2, IndexNone, SeqNone},
    {"MediaRate", FieldInt32, 4, IndexNone, SeqNone},
    {"MediaBitrate", FieldInt32, 4, IndexNone, SeqNone},
    {"MediaDuration", FieldUInt32, 4, IndexNone, SeqNone},
    {"MediaDurationHigh", FieldUInt32, 4, IndexNone, SeqNone},
    {"CodecId", FieldUInt32, 4, IndexNone, SeqNone},
    {"RowSeq", FieldUInt32, 4, IndexNone, Seq32},
};

// Several rows share one uiFK. The kind 2 index accepts that but names just one of them;
// FindNextRowT2 finds the others along the row chain.
const sPlainField kTISH[] = {
    {"uiFK", FieldUInt32, 4, IndexBTreeUniqueT2, SeqNone},
    {"Spare", FieldUInt32, 4, IndexNone, SeqNone},
    {"ImageSubHash", FieldUInt64, 8, IndexNone, SeqNone},
};

const sPlainField kTVSH[] = {
    {"uiFK", FieldUInt32, 4, IndexBTreeUniqueT2, SeqNone},
    {"Spare", FieldUInt16, 2, IndexNone, SeqNone},
    {"FrameList", FieldUInt8, 1, IndexNone, SeqNone},
    {"FrameMarks", FieldUInt8, 1, IndexNone, SeqNone},
    {"FrameTime", FieldUInt32, 4, IndexNone, SeqNone},
    {"FrameSubHash", FieldUInt32, 4, IndexNone, SeqNone},
};

const sPlainField kTASH[] = {
    {"uiFK", FieldUInt32, 4, IndexBTreeUniqueT2, SeqNone},
    {"AudioSubHash", FieldUInt32, 4, IndexNone, SeqNone},
};

// The fixed fields come first, so their offsets hold in every row; a text's position depends on
// the lengths of the texts before it. Size 100 is 49 characters of two bytes plus the closing
// zero.
const sPlainField kTM[] = {
    {"uiFK", FieldUInt32, 4, IndexBTreeUnique, SeqNone},
    {"DateTaken", FieldUInt32, 4, IndexNone, SeqNone},
    {"GpsLatitude", FieldFloat, 4, IndexNone, SeqNone},
    {"GpsLongitude", FieldFloat, 4, IndexNone, SeqNone},
    {"GpsAltitude", FieldInt16, 2, IndexNone, SeqNone},
    {"Spare", FieldUInt16, 2, IndexNone, SeqNone},
    {"Year", FieldUInt16, 2, IndexNone, SeqNone},
    {"TrackNumber", FieldUInt16, 2, IndexNone, SeqNone},
    {"CameraModel", FieldVarUChar1, 100, IndexNone, SeqNone},
    {"CameraSerial", FieldVarUChar1, 100, IndexNone, SeqNone},
    {"Title", FieldVarUChar1, 100, IndexNone, SeqNone},
    {"Album", FieldVarUChar1, 100, IndexNone, SeqNone},
    {"Artist", FieldVarUChar1, 100, IndexNone, SeqNone},
    {"Genre", FieldVarUChar1, 100, IndexNone, SeqNone},
    {"Comment", FieldVarUChar1, 100, IndexNone, SeqNone},
};

const sCacheTableDecl kDecls[kCacheTableCount] = {
    {u"TF", u"TFILES", 9, std::size(kTF)},
    {u"TISH", u"TISH", 2, std::size(kTISH)},
    {u"TVSH", u"TVSH", 4, std::size(kTVSH)},
    {u"TASH", u"TASH", 2, std::size(kTASH)},
    {u"TM", u"TMETA", 4, std::size(kTM)},
};

const sPlainField* PlainFields(eCacheTable t) {
  switch (t) {
    case ctTF: return kTF;
    case ctTISH: return kTISH;
    case ctTVSH: return kTVSH;
    case ctTASH: return kTASH;
    default: return kTM;
  }
}

// Clearing the whole descriptor first leaves zeros behind a short name. A scrambled name that
// fills the Name field is stored without a terminator, and a longer one is cut.
std::vector<TDBLiteField> Scrambled(eCacheTable t) {
  const sPlainField* p = PlainFields(t);
  std::vector<TDBLiteField> out(kDecls[t].FieldCount);
  for (size_t i = 0; i < out.size(); ++i) {
    TDBLiteField& f = out[i];
    std::memset(&f, 0, sizeof f);
    const AnsiString s = EncodeA(p[i].Name, -1, false);
    std::memcpy(f.Name, s.data(), std::min(s.size(), sizeof f.Name));
    f.Type = p[i].Type;
    f.Reserved = 0;
    f.Size = p[i].Size;
    f.IndexKind = p[i].IndexKind;
    f.SeqWidth = p[i].SeqWidth;
  }
  return out;
}

}  // namespace

// Compares counts only: two swapped entries still compile.
static_assert(std::size(kTF) == kTFFieldCount && std::size(kTM) == kTMFieldCount);

const sCacheTableDecl& CacheTableDecl(eCacheTable table) { return kDecls[table]; }

const TDBLiteField* CacheTableFields(eCacheTable table) {
  // Built once, on first use, and never changed afterwards.
  static const std::array<std::vector<TDBLiteField>, kCacheTableCount> all = {
      Scrambled(ctTF), Scrambled(ctTISH), Scrambled(ctTVSH), Scrambled(ctTASH), Scrambled(ctTM)};
  // The vectors are const, so this storage stays put and a table object can keep the pointer.
  return all[size_t(table)].data();
}

// A field number past the end gives an empty text instead of a read beyond the list.
const char* CacheFieldName(eCacheTable table, uint32_t field) {
  return field < kDecls[table].FieldCount ? PlainFields(table)[field].Name : "";
}

void PathHash(std::u16string_view path, uint8_t key[16]) {
  // The code units are hashed as UTF-16LE bytes; on this little-endian target that is their
  // memory image.
  const XXH128_hash_t h = XXH3_128bits(path.data(), path.size() * sizeof(char16_t));
  // Low half first, each half little-endian. This differs from xxHash's canonical big-endian form,
  // and UInt128ToHex relies on it.
  dbl::St64(key, h.low64);
  dbl::St64(key + 8, h.high64);
}
