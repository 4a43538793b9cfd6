// The five cache tables: the file table TF, the signature tables TISH, TVSH and TASH, and the
// metadata table TM. Declarations (field descriptors with scrambled names), field numbers,
// row images and the file key.
#pragma once
#include <cstddef>
#include <cstdint>

#include "cachedb/DBLiteFormat.h"
#include "platform/text.h"

// The tables in the order the cache database adds them.
enum eCacheTable : int32_t { ctTF = 0, ctTISH = 1, ctTVSH = 2, ctTASH = 3, ctTM = 4 };
constexpr int32_t kCacheTableCount = 5;

struct sCacheTableDecl {
  const char16_t* Name;     // table and file name ("TF" -> TF.dbl)
  const char16_t* LogName;  // name in log texts ("TFILES")
  int16_t Schema;
  uint32_t FieldCount;
};
const sCacheTableDecl& CacheTableDecl(eCacheTable table);
// The table's field descriptors: a constant array that lives for the whole process. The field
// names in it are scrambled (DecodeString gives them back).
const TDBLiteField* CacheTableFields(eCacheTable table);
// The plain field names, for tests and the debug grids.
const char* CacheFieldName(eCacheTable table, uint32_t field);

// ---- TF, the file table ---------------------------------------------------------------------
enum eTFField : uint32_t {
  fTF_PathHash = 0,
  fTF_FileSize,
  fTF_FileDate,
  fTF_Checksum4K,
  fTF_ChecksumFull,
  fTF_ChecksumPercent,
  fTF_RowStatus,
  fTF_DepthOrChannels,
  fTF_Checksum4KDone,
  fTF_ChecksumFullDone,
  fTF_ChecksumPercentDone,
  fTF_InfoRetrieved,
  fTF_MetadataStored,
  fTF_ThumbnailState,
  fTF_SubHashCount,
  fTF_SpareFlag,
  fTF_Orientation,
  fTF_MediaWidth,
  fTF_MediaHeight,
  fTF_MediaRate,
  fTF_MediaBitrate,
  fTF_MediaDuration,
  fTF_MediaDurationHigh,
  fTF_CodecId,
  fTF_RowSeq,
  kTFFieldCount
};

#pragma pack(push, 1)
// The 96 data bytes of a TF row.
struct sTFRow {
  uint8_t PathHash[16];
  uint64_t FileSize;
  uint64_t FileDate;
  uint64_t Checksum4K;
  uint64_t ChecksumFull;
  uint64_t ChecksumPercent;
  uint8_t RowStatus;
  uint8_t DepthOrChannels;
  uint8_t Checksum4KDone;
  uint8_t ChecksumFullDone;
  uint8_t ChecksumPercentDone;
  uint8_t InfoRetrieved;
  uint8_t MetadataStored;
  uint8_t ThumbnailState;
  int16_t SubHashCount;
  uint8_t SpareFlag;
  uint8_t Orientation;
  uint16_t MediaWidth;
  uint16_t MediaHeight;
  uint32_t MediaRate;
  uint32_t MediaBitrate;
  uint32_t MediaDuration;
  uint32_t MediaDurationHigh;
  uint32_t CodecId;
  uint32_t RowSeq;
};

// ---- TISH, image signatures (10 rows per image) ---------------------------------------------
struct sTISHRow {
  uint32_t uiFK;
  uint32_t Spare;
  uint64_t ImageSubHash;
};

// ---- TVSH, video frame signatures -----------------------------------------------------------
struct sTVSHRow {
  uint32_t uiFK;
  uint16_t Spare;
  uint8_t FrameList;
  uint8_t FrameMarks;
  uint32_t FrameTime;
  uint32_t FrameSubHash;
};

// ---- TASH, audio fingerprints (24 rows per audio file) --------------------------------------
struct sTASHRow {
  uint32_t uiFK;
  uint32_t AudioSubHash;
};

// ---- TM, metadata: 24 fixed bytes, then seven VARUCHAR1 texts of at most 49 characters ------
struct sTMFixed {
  uint32_t uiFK;
  uint32_t DateTaken;
  float GpsLatitude;
  float GpsLongitude;
  int16_t GpsAltitude;
  uint16_t Spare;
  uint16_t Year;
  uint16_t TrackNumber;
};
#pragma pack(pop)

static_assert(sizeof(sTFRow) == 96 && offsetof(sTFRow, RowStatus) == 56 &&
              offsetof(sTFRow, SubHashCount) == 64 && offsetof(sTFRow, RowSeq) == 92);
static_assert(sizeof(sTISHRow) == 16 && sizeof(sTVSHRow) == 16 && sizeof(sTASHRow) == 8);
static_assert(sizeof(sTMFixed) == 24);

enum eTVSHField : uint32_t { fTVSH_uiFK = 0, fTVSH_Spare, fTVSH_FrameList, fTVSH_FrameMarks, fTVSH_FrameTime, fTVSH_FrameSubHash };
enum eTMField : uint32_t {
  fTM_uiFK = 0,
  fTM_DateTaken,
  fTM_GpsLatitude,
  fTM_GpsLongitude,
  fTM_GpsAltitude,
  fTM_Spare,
  fTM_Year,
  fTM_TrackNumber,
  fTM_CameraMaker,
  fTM_CameraModel,
  fTM_Title,
  fTM_Album,
  fTM_Artist,
  fTM_Genre,
  fTM_Comment,
  kTMFieldCount
};
constexpr uint32_t kTMTextChars = 49;  // most characters a metadata text keeps
constexpr uint32_t kTMTextCount = 7;

// The file key: XXH3 128-bit hash (seed 0) of the path's UTF-16LE code units, exactly as given
// (file names are case-sensitive). Low 64 bits in bytes 0-7, high 64 bits in bytes 8-15.
void PathHash(std::u16string_view path, uint8_t key[16]);
