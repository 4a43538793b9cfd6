// The record of one file a search found: identity, dates, its cache row copy, media values,
// signature, metadata and, once grouped, its view.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "cachedb/CacheTables.h"
#include "cachedb/DBLiteFormat.h"
#include "foundation/Dates.h"
#include "media/AudioFront.h"
#include "media/BitmapFiles.h"
#include "media/IdCards.h"
#include "media/VideoPlan.h"
#include "media/records/VideoInfo.h"
#include "places/WpdLocation.h"
#include "platform/text.h"
#include "platform/time.h"

class TGroopPoolDevice;
class TScan;
class TStringPoolRef;
class TBitmapEx;
struct TMediaInfo;
class StringPool;
struct sCriteria;
struct sScanParams;
namespace nsScan {
class TGroupPool;
}

// The shared pool of names and folders of every search's items.
StringPool& ItemStringPool();

// A find record: what a directory walk learns of one entry.
struct sFindData {
  uint32_t Attributes = 0;
  FILETIME CreationTime;
  FILETIME LastAccessTime;
  FILETIME LastWriteTime;
  uint32_t SizeHigh = 0;
  uint32_t SizeLow = 0;
  UnicodeString FileName;
};

// A file entry of the duplicate-folders tree.
struct sFolderFileInfo {
  uint32_t SizeLow = 0;
  uint32_t SizeHigh = 0;
  FILETIME CreationTime;
  FILETIME LastAccessTime;
  FILETIME LastWriteTime;
  uint32_t Attributes = 0;
  const char16_t* FileName = nullptr;
};

struct sFoundFile {
  uint64_t LinkTargetSize = 0;
  UnicodeString Folder;
  // When set: Folder's text as the item string pool holds it (Folder may then be left empty).
  const UnicodeString* PooledFolder = nullptr;
  // A TF row found for the file's path beforehand; used only when it still holds that path.
  RowId RowHint = 0;
  // When set: the 16-byte key of the file's whole path, computed beforehand.
  const uint8_t* PathKey = nullptr;
  const sFindData* FindData = nullptr;
  UnicodeString LinkTargetPath;
  const SWpdLocation* DeviceOrigin = nullptr;  // copied into the item
  int16_t ArchivePathLength = 0;               // 0: not in an archive
  uint8_t ArchiveFlag = 0;
  uint8_t Searched = 0;
  uint8_t FolderFlag = 0;
};

struct sLinkTarget {
  uint64_t Size = 0;
  UnicodeString Path;
};

struct sArchiveOrigin {
  int16_t PathLength = 0;
  uint8_t ExtractState = 0;  // 0 not extracted, 1 extracted to the local cache, 255 failed
  uint8_t Flag = 0;
};

// Metadata of an item; the fixed part has the layout of the TM row's first 24 bytes.
struct sItemMetadata {
  sTMFixed Fixed{};
  // Camera maker, camera model, title, album, artist, genre, comment.
  std::array<UnicodeString, kTMTextCount> Texts;
};
enum : int32_t { mdCameraMaker = 0, mdCameraModel, mdTitle, mdAlbum, mdArtist, mdGenre, mdComment };

struct TGroupItems;

// A value a file job's thread writes while the main thread reads it (no ordering implied).
template <class T>
class TRelaxed {
 public:
  TRelaxed(T v = T()) : v_(v) {}
  TRelaxed(const TRelaxed& o) : v_(T(o)) {}
  TRelaxed& operator=(T v) {
    v_.store(v, std::memory_order_relaxed);
    return *this;
  }
  TRelaxed& operator=(const TRelaxed& o) { return *this = T(o); }
  operator T() const { return v_.load(std::memory_order_relaxed); }

 private:
  std::atomic<T> v_;
};

struct sItemView {
  TGroupItems* Group = nullptr;
  std::unique_ptr<std::vector<UnicodeString>> InfoTexts;
  std::unique_ptr<TMediaInfo> MediaInfo;
  std::unique_ptr<TBitmapEx> Thumbnail;
  uint16_t HighlightSubGroup = 0x7FFF;
  uint16_t SameContentIndex = 0x7FFF;
  TRelaxed<uint16_t> ErrorCode = 0;  // written by file jobs
  // 0 nothing yet, 1 requested, 2 in the desktop's cache, 3 in the own thumbnail file, 4 none.
  // Written by the grid and by its thumbnail thread.
  std::atomic<uint8_t> ThumbnailState{0};
  std::atomic<uint8_t> ThumbnailAttempts{0};
  // Tick count before which the item is not tried again (0: at once).
  std::atomic<uint32_t> ThumbnailRetryTick{0};
  uint8_t ChecksumPercent = 100;
  TRelaxed<uint8_t> Status = 0;  // 0 normal, 1 last operation failed, 3 deleted, 4 moved; written by file jobs
  uint8_t Selected = 0;
  uint8_t Hidden = 0;
  // Set when the grid asked the information thread for the item's media information.
  std::atomic<bool> InfoRequested{false};
  // The media information read: 0 not claimed, 1 being read by one thread, 2 done.
  std::atomic<uint8_t> InfoReadClaim{0};
  // A metadata record read by a worker, handed over to MediaInfo on the main thread.
  std::atomic<TMediaInfo*> PendingMediaInfo{nullptr};

  sItemView();
  ~sItemView();
  // Hidden by the user, or removed while removed items count as hidden.
  bool IsHidden() const;
};

// Whether removed items count as hidden (the main window's option).
extern std::atomic<bool> AutoHideEmptyGroups;

// Image and audio signature words in the pool's heap.
struct sSubHashBuffer {
  void* Words = nullptr;
  uint32_t Bytes = 0;
};

// A video's frame signatures of its two passes and the indexes its comparison searches.
struct sVideoSubHashes {
  std::optional<sVideoSamplingPlan> Plan;
  sVideoFrameLists Frames;
  std::optional<std::set<uint32_t>> KeySet;
  std::optional<std::map<uint32_t, uint32_t>> Index[2];
};

// The holder of an item's signature, by pool kind.
struct sSignatureHolder {
  int8_t Kind = 0;
  sSubHashBuffer Buffer;                 // image and audio
  std::unique_ptr<sVideoSubHashes> Video;  // video
};


// How many times a row held by another thread is read again, and the first wait (ms); the
// n-th wait is n times it.
struct sRowRetry {
  int32_t Retries = 5;
  int32_t WaitMs = 100;
};
sRowRetry& RowRetrySettings();

class TScanItem : public IVideoItem, public IAudioInfoItem {
 public:
  TScanItem(TGroopPoolDevice* deviceList, const sFoundFile& found);
  // With `folderFile` the record's find data is a sFolderFileInfo of the duplicate-folders search.
  TScanItem(TGroopPoolDevice* deviceList, const sFoundFile& found, bool folderFile);
  TScanItem(TGroopPoolDevice* deviceList, const UnicodeString& folder, const sFolderFileInfo* info,
            const SWpdLocation* deviceOrigin);
  ~TScanItem() override;
  TScanItem(const TScanItem&) = delete;
  TScanItem& operator=(const TScanItem&) = delete;

  // ---- record
  uint64_t Size = 0;
  uint64_t LastWrite = 0;
  const UnicodeString* Name = nullptr;
  const UnicodeString* Folder = nullptr;
  // 0 name, 1 name without extension, 2 extension, 3 folder, 4 camera maker and model, 5 title,
  // 6 album, 7 artist, 8 genre, 9 comment; spaces removed, lower case.
  std::unique_ptr<std::array<UnicodeString, 10>> NameKeys;
  std::unique_ptr<sLinkTarget> LinkTarget;
  uint64_t ComparedDate = 0;
  uint32_t Attributes = 0;
  TDate16 Day{0};
  TGroopPoolDevice* DeviceList;
  std::unique_ptr<sItemView> View;
  std::unique_ptr<SWpdLocation> DeviceOrigin;
  std::unique_ptr<sArchiveOrigin> ArchiveOrigin;
  std::unique_ptr<sItemMetadata> Metadata;
  std::unique_ptr<sSignatureHolder> Signature;
  sTFRow Row{};
  RowId RowIdent = 0;
  const IdCard* Card = nullptr;
  uint8_t Searched = 0;

  // ---- reach
  nsScan::TGroupPool* Pool() const;
  TScan* Search() const;
  const sCriteria& Criteria() const;
  const sScanParams& Params() const;
  int32_t PoolKind() const;

  // ---- small rules
  UnicodeString GetPathFilename() const;
  // GetPathFilename(a) < GetPathFilename(b), without building either path.
  static bool PathLess(const TScanItem& a, const TScanItem& b);
  // Appends the path's code units high byte first to `out`: keys whose bytes compare (memcmp,
  // then the shorter first) in the order of PathLess. Returns the bytes appended.
  size_t AppendPathOrderKey(std::vector<uint8_t>& out) const;
  UnicodeString GetSafeFileName() const;
  UnicodeString ToLogText(int32_t mode) const;
  UnicodeString GetKeyHex() const;
  uint64_t GetKeyLow() const;
  uint64_t GetKeyHigh() const;
  bool HasChecksum(int32_t type) const;
  bool IsSystemFile() const;
  bool HasLinkTarget() const { return LinkTarget != nullptr; }
  void MarkAsLink(const UnicodeString& targetPath);
  void MarkRemoved();
  // Status 4.
  void MarkMoved();
  // Deletes the file for good: a local file (the caller sets the status), an object on its
  // portable device or an entry of its archive (status 3, the local copy removed after it; a
  // failure gives status 1 with its code). True when deleted.
  bool DeleteItemFile();
  bool IsWorkable() const;
  uint64_t GetQuality() const;
  bool CanShowThumbnail() const;
  void CreateView(bool percent);
  // The percentage of the file the same-content test hashes (100 = the whole file).
  uint8_t ChecksumPercentRule() const;
  void SetFilename(const UnicodeString& name);
  // The extension of the name, from the last dot, lower-cased; "" when none.
  UnicodeString Extension() const;
  // The stored duration in ms (MediaDuration with MediaDurationHigh as its high word).
  uint64_t Duration() const;
  void FreeParts(uint32_t flags);
  // Reads the media information by pool kind (nothing for the any-file pool); true when read.
  bool RetrieveInfoByKind(void* decoder, TAudioInfoData* audioFront, const std::atomic<bool>* stop);

  // ---- cache rows
  void FindFileRow();
  bool CreateFileRow(bool lock, bool read);
  void ReadFileRow(bool retry) { ReadFileRow(retry, false); }
  // `hinted`: RowIdent was found by someone else; the row is taken only when it is live and
  // holds this item's path key, and is then checked as a row just looked up.
  void ReadFileRow(bool retry, bool hinted);
  void EraseDependentRows();
  bool WriteFileRow();
  void SetFileRowStatus(uint8_t status);
  void SetThumbnailCached(uint8_t state);
  RowId FindIdenticalRow();
  bool ReuseIdenticalSignature(RowId r);

  // ---- metadata
  void LoadMetadata();
  bool ReadMetadataRow(sItemMetadata& md, uint32_t key);
  bool WriteMetadataRow(const sItemMetadata& md);

  // ---- cached pictures
  UnicodeString GetCacheFolder(const UnicodeString& keyText) const;
  UnicodeString GetThumbnailPath() const;
  bool HasCachedThumbnail() const;
  UnicodeString GetStripePath() const;
  // The cache folder and transparency the picture writers need.
  sZkwCacheTarget CacheTarget() const;

  // ---- signatures
  void AllocSignature();
  bool AllocSubHashBuffer(int32_t words);
  int32_t LoadSignature(int32_t words);
  void SaveSignature();
  void FreeSignature();

  // ---- comparison
  bool MatchFileProperties(const TScanItem& other) const;
  bool MatchMetadataCriteria(const TScanItem& other) const;
  bool MatchImageCriteria(const TScanItem& other) const;
  bool MatchVideoCriteria(const TScanItem& other) const;
  bool MatchAudioCriteria(const TScanItem& other) const;
  bool MatchMediaCriteria(const TScanItem& other) const;
  bool IsSameContent(TScanItem& other);
  static int32_t CompareByEqualityKey(const TScanItem& a, const TScanItem& b);
  // The size that the size key (1) of CompareByEqualityKey compares.
  int64_t SizeKey() const;
  static bool EqualByEqualityKey(const TScanItem& a, const TScanItem& b);
  int32_t CompareForItemOrder(const TScanItem& other) const;
  // c = columns 2 to 7 of the image level row.
  bool IsSimilarImage(const TScanItem& other, const int32_t c[6], bool rotSym, bool negative,
                      int32_t sensibility) const;
  bool IsSimilarAudio(const TScanItem& other, int32_t c3, int32_t c4) const;
  // 0 to 100; -1 for the any-file pool, -2 when a signature is missing.
  int32_t GetSimilarityDegree(const TScanItem& other, int32_t* d0 = nullptr, int32_t* d1 = nullptr,
                              int32_t* dDct = nullptr) const;
  // The quality score of the item order (double precision).
  double QualityScore() const;

  // ---- items in archives and on portable devices
  // The archive's path (the folder's first ArchiveOrigin->PathLength units), the member's folder
  // inside it ("" at its root) and the member path, "/" between its parts.
  UnicodeString GetArchivePath() const;
  UnicodeString GetArchiveFolder() const;
  UnicodeString GetArchiveMemberPath() const;
  // Where the file can be read: its own path, or for an archive member or a device object its
  // local copy below the cache's "ZIP" or "WPD" folder. With `copy` the first call makes the copy
  // afresh (an old one is removed first) and moves the state to 1 or 255; later calls answer at
  // once. A failed device copy throws ExceptionEx, a failed extraction only marks the item.
  // Threads: one at a time per item; `stop` may be raised by any thread.
  UnicodeString CacheFile4Analysis(bool copy, const std::atomic<bool>* stop = nullptr);
  // The link target's path for a link, else CacheFile4Analysis with copy.
  UnicodeString GetLocalPath();
  // The device's "mtp:" form for a device object ("" when its device is gone), else the path.
  UnicodeString GetDisplayPath() const;
  // Whether the file is still where it was found; throws ExceptionEx when its device or object
  // cannot be opened.
  bool FileExists() const;
  // Whether it is still there with the last-write time of its row copy.
  bool IsUnchangedOnDisk() const;

  // ---- IVideoItem, IAudioInfoItem
  UnicodeString Path() const override { return GetPathFilename(); }
  TScanItem* ScanItem() override { return this; }
  sVideoFrameLists* FrameLists() override;
  bool NeedsThumbnail() const override;
  int32_t WriteThumbnail(const TBitmapEx& frame, int32_t pictureAngle) override;
  int32_t WriteStripeFrame(const TBitmapEx& frame, int32_t n, int32_t pictureAngle) override;
  bool AudioInfoRetrieved() const override { return Row.InfoRetrieved != 0; }
  void StoreAudioInfo(const sAudioInfo& info) override;

 private:
  void Construct(const sFoundFile& found);
  void InitFromFindData(const sFoundFile& found);
  void BuildNameKeys();
};

// The low 64 bits of the XXH3 128-bit hash of the text's UTF-16LE units, as 16 upper-case hex
// digits: the name of a local-copy folder.
UnicodeString PathKeyHex(const UnicodeString& text);

// Orientation classes 0 to 10 of two items (an orientation of 0 counts as 1).
bool MatchOrientationClass(uint32_t w1, uint32_t h1, uint8_t o1, uint32_t w2, uint32_t h2, uint8_t o2, int32_t cls);
// Percent difference of two values: 0 when equal, the largest float when the larger is 0, else
// (1 - smaller / larger) x 100 in single precision.
float PercentDifference(double a, double b);

// A valid row is erased when its size or date differ; see ReadFileRow.
void EraseRowFilesAndDependencies(TScanItem& item);

// Hook for the image and video information readers of the media pools (kind 1 and 2); until they
// are installed the dispatch reads nothing for those kinds.
using TRetrieveInfoFn = bool (*)(TScanItem& item, void* decoder, const std::atomic<bool>* stop);
extern TRetrieveInfoFn RetrieveImageInfoHook;
extern TRetrieveInfoFn RetrieveVideoInfoHook;
