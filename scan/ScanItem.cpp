/*
 * Turns a found file into an item and answers the quick questions about it: its path and sort
 * order, log text, quality, checksum percentage and whether a thumbnail may be shown. Every
 * constructor ends in Construct, which chooses the card, fills the fields from the find data,
 * hashes the path and only then reads the cache row. Names and folders are pointers into a shared
 * string pool, while Row is the item's own copy of its cache row. Search settings are reached
 * through DeviceList, so code that may run without a search tests Search() or Pool() first. The
 * last part serves the decoders, which store thumbnails, stripe frames and audio values through
 * the item.
 */
#include "scan/ScanItem.h"

#include <algorithm>
#include <cmath>
#include <bit>
#include <cstring>

#include "cachedb/DBLite.h"
#include "cachedb/DBLiteDesc.h"
#include "foundation/Format.h"
#include "foundation/LibGenFiles.h"
#include "foundation/LibGenPaths.h"
#include "foundation/Logs.h"
#include "foundation/StringPool.h"
#include "media/BitmapFiles.h"
#include "media/records/BitmapEx.h"
#include "platform/fsutil.h"
#include "media/records/MediaInfo.h"
#include "platform/thread.h"
#include "scan/GroupPool.h"
#include "scan/ItemCache.h"
#include "scan/Scan.h"
#include "startup/PrepareDB.h"
#include "settings/RegistrySettings.h"

namespace {

constexpr uint32_t kAttrSystem = 0x4;
constexpr uint32_t kAttrReparsePoint = 0x400;
// With these flags "My Song.MP3" and "mysong.mp3" give the same key, so keys match names
// regardless of case and spaces.
constexpr int32_t kKeyFlags = NORMALIZE_REMOVE_SPACES | NORMALIZE_LOWER_CASE;

UnicodeString Normalised(std::u16string_view s) {
  UnicodeString t(s);
  TextNormalizeW(t, kKeyFlags);
  return t;
}

uint64_t Ft64(const FILETIME& ft) { return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

// The two records order their fields differently and hold the name differently, so the copy goes
// field by field. A null name leaves FileName empty.
sFindData FromFolderFile(const sFolderFileInfo& info) {
  sFindData d;
  d.Attributes = info.Attributes;
  d.CreationTime = info.CreationTime;
  d.LastAccessTime = info.LastAccessTime;
  d.LastWriteTime = info.LastWriteTime;
  d.SizeHigh = info.SizeHigh;
  d.SizeLow = info.SizeLow;
  if (info.FileName) d.FileName = info.FileName;
  return d;
}

}  // namespace

StringPool& ItemStringPool() { return SharedStringPool(); }

std::atomic<bool> AutoHideEmptyGroups{false};

// One set for the whole process, made on first use. It is returned by reference, so a change made
// by one caller holds for all.
sRowRetry& RowRetrySettings() {
  static sRowRetry s;
  return s;
}

TRetrieveInfoFn RetrieveImageInfoHook = nullptr;
TRetrieveInfoFn RetrieveVideoInfoHook = nullptr;

// Constructor and destructor are defined here because the header only forward-declares TMediaInfo
// and TBitmapEx, and unique_ptr needs the complete types to destroy them.
sItemView::sItemView() = default;
// PendingMediaInfo is a raw owning pointer, so a record that was never handed over to MediaInfo is
// freed here.
sItemView::~sItemView() { delete PendingMediaInfo.exchange(nullptr); }

// The option is read on every call, so switching it takes effect without touching any view. An
// item whose last operation failed (1) stays visible.
bool sItemView::IsHidden() const {
  return Hidden || (AutoHideEmptyGroups.load() && (Status == 3 || Status == 4));
}

// ---- construction -----------------------------------------------------------------------------

TScanItem::TScanItem(TGroopPoolDevice* deviceList, const sFoundFile& found) : DeviceList(deviceList) {
  Construct(found);
}

TScanItem::TScanItem(TGroopPoolDevice* deviceList, const sFoundFile& found, bool folderFile)
    : DeviceList(deviceList) {
  if (!folderFile) {
    Construct(found);
    return;
  }
  // In this mode FindData really points to a sFolderFileInfo. It is converted into a local record,
  // which may die after Construct because the item keeps copies and pooled strings, not pointers
  // into it.
  const sFindData d = FromFolderFile(*reinterpret_cast<const sFolderFileInfo*>(found.FindData));
  sFoundFile f = found;
  f.FindData = &d;
  Construct(f);
}

TScanItem::TScanItem(TGroopPoolDevice* deviceList, const UnicodeString& folder, const sFolderFileInfo* info,
                     const SWpdLocation* deviceOrigin)
    : DeviceList(deviceList) {
  // Without info the item gets size 0 and an empty name, so its path is the folder alone.
  const sFindData d = info ? FromFolderFile(*info) : sFindData{};
  sFoundFile f;
  f.Folder = folder;
  f.FindData = &d;
  f.DeviceOrigin = deviceOrigin;
  Construct(f);
}

// The signature words are a raw pointer that no member destructor releases, so they have to go
// through FreeSignature before the members are destroyed.
TScanItem::~TScanItem() { FreeParts(0xFFFFFFFFu); }

void TScanItem::Construct(const sFoundFile& found) {
  if (found.DeviceOrigin) DeviceOrigin = std::make_unique<SWpdLocation>(*found.DeviceOrigin);
  // Taken from the find data because Name is not set until InitFromFindData runs.
  const UnicodeString ext = AnsiLowerCase(ExtractFileExt(found.FindData->FileName));
  if (found.ArchivePathLength != 0)
    ArchiveOrigin = std::make_unique<sArchiveOrigin>(sArchiveOrigin{found.ArchivePathLength, 0, found.ArchiveFlag});
  // Folders are looked up as "-1" instead of by extension, so a folder called "a.txt" does not get
  // the card of a text file.
  if (IdCards)
    Card = IdCards->GetIdCard(found.FolderFlag ? u"-1" : std::u16string_view(ext));
  else
    Card = found.FolderFlag ? &TIdCards::FolderCard() : &TIdCards::DefaultCard();
  Searched = found.Searched;
  InitFromFindData(found);
  // The hint is checked against the path key, so this has to come after InitFromFindData has
  // filled Row.PathHash.
  if (found.RowHint != 0 && RowIdent == 0) {
    RowIdent = found.RowHint;
    ReadFileRow(true, true);
  } else {
    ReadFileRow(true);
  }
  if (Search() && Pool()->MetadataExtensions && Criteria().bModeMediaInModeFileX) {
    // No worker step of the any-file pool loads metadata in that mode.
    if (RowIdent == 0 && !CreateFileRow(false, false)) ReadFileRow(true);
    LoadMetadata();
  }
}

void TScanItem::InitFromFindData(const sFoundFile& found) {
  const sFindData& d = *found.FindData;
  // The array must exist before SetFilename is called, because SetFilename fills the keys only
  // when it finds one.
  if (Search() && Criteria().bNameKeys) NameKeys = std::make_unique<std::array<UnicodeString, 10>>();
  Folder = found.PooledFolder ? ItemStringPool().AddPooled(found.PooledFolder) : ItemStringPool().Add(found.Folder);
  SetFilename(d.FileName);
  if (NameKeys) (*NameKeys)[3] = Normalised(*Folder);
  Attributes = d.Attributes;
  Size = (uint64_t(d.SizeHigh) << 32) | d.SizeLow;
  if (Attributes & kAttrReparsePoint)
    LinkTarget = std::make_unique<sLinkTarget>(sLinkTarget{found.LinkTargetSize, found.LinkTargetPath});
  LastWrite = Ft64(d.LastWriteTime);
  // 0 compares the creation time, 1 the last access and any other value the last write, which is
  // also the choice without a search. ComparedDate and Day come from the same stamp; LastWrite is
  // kept whatever the choice.
  const int32_t dateType = Search() ? Params().ItemDateType : 2;
  const FILETIME& cmp = dateType == 0 ? d.CreationTime : dateType == 1 ? d.LastAccessTime : d.LastWriteTime;
  ComparedDate = Ft64(cmp);
  FileTimeToLocalDate(cmp, nullptr, &Day, 0);
  // A supplied key must equal what PathHash gives for the full path. The computed one needs Folder
  // and Name, so both are set earlier.
  if (found.PathKey)
    std::memcpy(Row.PathHash, found.PathKey, sizeof Row.PathHash);
  else
    PathHash(GetPathFilename(), Row.PathHash);
}

void TScanItem::SetFilename(const UnicodeString& name) {
  Name = ItemStringPool().Add(name);
  if (!NameKeys) return;
  // "Photo 1.JPG" gives the keys "photo1.jpg", "photo1" and ".jpg". With no extension, the first
  // two keys are equal.
  const UnicodeString ext = ExtractFileExt(*Name);
  (*NameKeys)[0] = Normalised(*Name);
  (*NameKeys)[1] = Normalised(std::u16string_view(*Name).substr(0, Name->size() - ext.size()));
  (*NameKeys)[2] = Normalised(ext);
}

// Bit 1 frees the signature and bit 2 the view. The origins and the metadata go whatever the flags
// are, so even FreeParts(0) drops them.
void TScanItem::FreeParts(uint32_t flags) {
  if (flags & 1) FreeSignature();
  if (flags & 2) View.reset();
  DeviceOrigin.reset();
  ArchiveOrigin.reset();
  Metadata.reset();
}

// ---- reach ------------------------------------------------------------------------------------

nsScan::TGroupPool* TScanItem::Pool() const { return DeviceList ? DeviceList->Pool : nullptr; }
TScan* TScanItem::Search() const { return DeviceList ? DeviceList->Search : nullptr; }
// Neither this nor Params() checks for null: call them only when Search() is not null.
const sCriteria& TScanItem::Criteria() const { return DeviceList->Search->Criteria; }
const sScanParams& TScanItem::Params() const { return DeviceList->Search->Params; }
int32_t TScanItem::PoolKind() const { return Pool() ? Pool()->Kind : 0; }

// ---- small rules ------------------------------------------------------------------------------

UnicodeString TScanItem::GetPathFilename() const {
  UnicodeString p = Folder ? *Folder : UnicodeString();
  // The delimiter comes only with a name. PathLess and AppendPathOrderKey follow the same rule,
  // and all three must change together or the orders no longer agree.
  if (Name && !Name->empty()) {
    p.push_back(PathDelim);
    p += *Name;
  }
  return p;
}

bool TScanItem::PathLess(const TScanItem& a, const TScanItem& b) {
  static const UnicodeString kEmpty;
  const UnicodeString& fa = a.Folder ? *a.Folder : kEmpty;
  const UnicodeString& fb = b.Folder ? *b.Folder : kEmpty;
  const bool na = a.Name && !a.Name->empty(), nb = b.Name && !b.Name->empty();
  // The path as its three parts: folder, delimiter (with a name only), name.
  const std::u16string_view pa[3] = {fa, na ? std::u16string_view(&PathDelim, 1) : std::u16string_view(),
                                     na ? std::u16string_view(*a.Name) : std::u16string_view()};
  const std::u16string_view pb[3] = {fb, nb ? std::u16string_view(&PathDelim, 1) : std::u16string_view(),
                                     nb ? std::u16string_view(*b.Name) : std::u16string_view()};
  size_t ia = 0, ib = 0, oa = 0, ob = 0;
  if (&fa == &fb) ia = ib = 1;  // one pooled folder: the names decide
  for (;;) {
    while (ia < 3 && oa == pa[ia].size()) ++ia, oa = 0;
    while (ib < 3 && ob == pb[ib].size()) ++ib, ob = 0;
    // When all text so far is equal, the path that ends first is the smaller. If both end together
    // they are equal and the answer is false, as a strict ordering for sorting requires.
    if (ia == 3 || ib == 3) return ia == 3 && ib != 3;
    // Parts may break at different places, so each step compares only what both current parts
    // still hold. Folder "x" with name "y" against a nameless folder holding "x", the delimiter
    // and "y" takes three steps of one unit and ends as equal.
    const size_t n = std::min(pa[ia].size() - oa, pb[ib].size() - ob);
    const int c = pa[ia].substr(oa, n).compare(pb[ib].substr(ob, n));
    if (c != 0) return c < 0;
    oa += n;
    ob += n;
  }
}

size_t TScanItem::AppendPathOrderKey(std::vector<uint8_t>& out) const {
  const bool named = Name && !Name->empty();
  const size_t folder = Folder ? Folder->size() : 0;
  const size_t units = folder + (named ? 1 + Name->size() : 0);
  const size_t at = out.size();
  // Sized once for the whole key; the raw write pointer taken next would dangle if the vector grew
  // again.
  out.resize(at + 2 * units);
  uint8_t* o = out.data() + at;
  // Big-endian units, so that bytes compare as the units do; written a whole unit at a time.
  const auto put = [&o](std::u16string_view s) {
    const size_t n = s.size();
    const char16_t* in = s.data();
    for (size_t k = 0; k < n; ++k) {
      const uint16_t u = uint16_t(in[k]);
      // U+0061 becomes 00 61 and U+0100 becomes 01 00, so they sort correctly. Low byte first, 61
      // 00 would wrongly come after 00 01.
      const uint16_t be = std::endian::native == std::endian::little ? uint16_t(__builtin_bswap16(u)) : u;
      // Copied with memcpy because the key may start at an odd address, after whatever `out`
      // already held.
      std::memcpy(o + 2 * k, &be, 2);
    }
    o += 2 * n;
  };
  if (Folder) put(*Folder);
  if (named) {
    put(std::u16string_view(&PathDelim, 1));
    put(*Name);
  }
  return 2 * units;
}

UnicodeString TScanItem::GetSafeFileName() const {
  // Works on a copy, since the pooled string may be shared with other items.
  UnicodeString n = Name ? *Name : UnicodeString();
  ReplaceInvalidFileNameChars(n, u'%', true);
  return n;
}

UnicodeString TScanItem::ToLogText(int32_t mode) const {
  switch (mode) {
    case 1: return GetPathFilename() + u"\tSize=" + UIntToStr(Size);
    case 2:
      // The hash written here is the key of the path, not a checksum of the contents.
      return u"[Filename=\"" + GetPathFilename() + u"\"\tHash=0x" + GetKeyHex() + u"\tSize=" + UIntToStr(Size) +
             u"]";
    default: return GetPathFilename();
  }
}

UnicodeString TScanItem::GetKeyHex() const { return UInt128ToHex(Row.PathHash); }

uint64_t TScanItem::GetKeyLow() const {
  uint64_t v;
  std::memcpy(&v, Row.PathHash, 8);
  return v;
}

uint64_t TScanItem::GetKeyHigh() const {
  uint64_t v;
  std::memcpy(&v, Row.PathHash + 8, 8);
  return v;
}

bool TScanItem::HasChecksum(int32_t type) const {
  // Without a row no checksum counts as present, whatever the flags in the copy say. Type 12 needs
  // both type 1 and type 2.
  if (RowIdent == 0) return false;
  switch (type) {
    case 1: return Row.Checksum4KDone != 0;
    case 2: return Row.ChecksumFullDone != 0;
    case 3: return Row.ChecksumPercentDone != 0;
    case 12: return Row.Checksum4KDone != 0 && Row.ChecksumFullDone != 0;
    default: return false;
  }
}

bool TScanItem::IsSystemFile() const { return (Attributes & kAttrSystem) || (Folder && IsSystemFolder(*Folder)); }

void TScanItem::MarkAsLink(const UnicodeString& targetPath) {
  Attributes |= kAttrReparsePoint;
  // The link itself counts as empty; the size of its target is kept in LinkTarget, as 0 when it
  // cannot be read.
  Size = 0;
  if (!LinkTarget) LinkTarget = std::make_unique<sLinkTarget>();
  LinkTarget->Path = targetPath;
  const int64_t s = GetFileInfo(targetPath);
  LinkTarget->Size = s < 0 ? 0 : uint64_t(s);
}

void TScanItem::MarkRemoved() {
  if (View) View->Status = 3;
}

bool TScanItem::IsWorkable() const {
  // A failure of this search (3) lives only in the copy, so the copy is read even without a row.
  const uint8_t s = Row.RowStatus;
  // Mode 0 accepts row states 0 to 2, mode 1 only 0, and mode 2 accepts 0 and 1. State 3 is
  // refused in every mode. Without a search, mode 0 applies.
  switch (Search() ? Criteria().Mode : 0) {
    case 0: return s <= 2;
    case 1: return s == 0;
    case 2: return s <= 1;
    default: return false;
  }
}

uint64_t TScanItem::Duration() const { return (uint64_t(Row.MediaDurationHigh) << 32) | Row.MediaDuration; }

// A stored bitrate wins. Otherwise the unit depends on the pool kind, so values are comparable
// only within one kind.
uint64_t TScanItem::GetQuality() const {
  if (Row.MediaBitrate != 0) return Row.MediaBitrate;
  switch (PoolKind()) {
    case 2:
    case 3: {
      const uint64_t d = Duration();
      if (d == 0) return 0;
      // Average bits per second: 5,000,000 bytes over 200,000 ms give 25,000 bytes, so 200,000
      // bits. The 128-bit product keeps Size * 1000 from overflowing.
      return uint64_t((unsigned __int128)Size * 1000 / d) * 8;
    }
    case 1: {
      const uint64_t px = uint64_t(Row.MediaWidth) * Row.MediaHeight;
      if (px == 0) return 0;
      // Bytes per million pixels: 3,000,000 bytes at 2000 x 1500 give 1,000,000.
      return uint64_t(double(Size) * 1000000.0 / double(px));
    }
    default: return 10000;
  }
}

bool TScanItem::CanShowThumbnail() const {
  if (!Card) return false;
  // "ThumbCachePhoto", "ThumbCacheVideo", "ThumbCacheAudio": 3 always, 2 only on network or
  // removable devices, anything else never.
  int32_t v;
  switch (Card->FT) {
    case FT_IMAGE: v = RegistrySettings.ThumbCachePhoto; break;
    case FT_VIDEO: v = RegistrySettings.ThumbCacheVideo; break;
    case FT_AUDIO: v = RegistrySettings.ThumbCacheAudio; break;
    default: return false;
  }
  if (v == 3) return true;
  if (v == 2) return DeviceList && DeviceList->NetworkOrRemovable;
  return false;
}

UnicodeString TScanItem::Extension() const { return Name ? AnsiLowerCase(ExtractFileExt(*Name)) : UnicodeString(); }

uint8_t TScanItem::ChecksumPercentRule() const {
  const nsScan::TGroupPool* pool = Pool();
  if (!pool) return 100;
  int32_t p, t;
  // The size picks one of two rules. With thresholds 100 and 1000, size 5000 uses the second, 500
  // the first, and 50 falls below both and is hashed whole.
  if (Size >= uint64_t(int64_t(pool->FileSizeThreshold_2))) {
    p = pool->Coverage100_2;
    t = pool->FileSizeThreshold_2;
  } else {
    p = pool->Coverage100_1;
    t = pool->FileSizeThreshold_1;
  }
  if (p == 100 || Size < uint64_t(int64_t(t))) return 100;
  const UnicodeString e = Extension();
  const UnicodeString& l = pool->ExtensionRules;
  const bool listed = !e.empty() && l.find(e) != UnicodeString::npos;
  if (l.empty()) return 100;
  // The settings keep percentages in 0..100; anything else is the whole file.
  const uint8_t pp = p >= 0 && p <= 100 ? uint8_t(p) : 100;
  // A leading "-" exempts the listed extensions, and "+" limits the rule to them. At 10 percent,
  // "-.mp3" hashes .mp3 files whole and others at 10, while "+.mp3" does the reverse. Any other
  // first character means the whole file.
  if (l[0] == u'-') return listed ? 100 : pp;
  if (l[0] == u'+') return listed ? pp : 100;
  return 100;
}

void TScanItem::CreateView(bool percent) {
  View = std::make_unique<sItemView>();
  // Files whose codec keeps its own thumbnail start in state 3, so the grid has none to request.
  View->ThumbnailState = Card && Card->eCodecThumb == CODEC_OWNTHUMB ? 3 : 0;
  View->ChecksumPercent = percent ? ChecksumPercentRule() : 100;
}

bool TScanItem::RetrieveInfoByKind(void* decoder, TAudioInfoData* audioFront, const std::atomic<bool>* stop) {
  switch (PoolKind()) {
    case 1: return RetrieveImageInfoHook && RetrieveImageInfoHook(*this, decoder, stop);
    case 2: return RetrieveVideoInfoHook && RetrieveVideoInfoHook(*this, decoder, stop);
    case 3: return audioFront && RetrieveAudioInfo(this, *audioFront);
    default: return false;
  }
}

// ---- decoder interfaces -----------------------------------------------------------------------

sVideoFrameLists* TScanItem::FrameLists() {
  // The signature is allocated on demand. The result is null when there is no video part, and it
  // points into Signature, so it is not valid after FreeSignature.
  AllocSignature();
  return Signature && Signature->Video ? &Signature->Video->Frames : nullptr;
}

bool TScanItem::NeedsThumbnail() const { return !HasCachedThumbnail(); }

sZkwCacheTarget TScanItem::CacheTarget() const {
  sZkwCacheTarget t;
  t.Folder = GetCacheFolder(GetKeyHex());
  t.Transparent = Card && Card->Transparent;
  return t;
}

int32_t TScanItem::WriteThumbnail(const TBitmapEx& frame, int32_t pictureAngle) {
  const sZkwCacheTarget t = CacheTarget();
  // No cache folder means nowhere to write, so 2 is returned before any encoding.
  if (t.Folder.empty()) return 2;
  return MakeZkwCacheThumbnail(t, &frame, pictureAngle, 0, 0);
}

int32_t TScanItem::WriteStripeFrame(const TBitmapEx& frame, int32_t n, int32_t pictureAngle) {
  const sZkwCacheTarget t = CacheTarget();
  if (t.Folder.empty()) return 2;
  platform::ForceFolders(GetStripePath());
  return MakeZkwCacheVideoStripe(t, &frame, n, pictureAngle);
}

void TScanItem::StoreAudioInfo(const sAudioInfo& info) {
  Row.MediaDuration = uint32_t(uint64_t(info.DurationMs) & 0xFFFFFFFFu);
  Row.MediaDurationHigh = 0;
  Row.MediaRate = uint32_t(info.SampleRate);
  // Clamped before narrowing to a byte; otherwise 256 channels would wrap to 0.
  Row.DepthOrChannels = uint8_t(std::clamp(info.Channels, 0, 255));
  Row.MediaBitrate = uint32_t(info.BitRate);
  Row.CodecId = info.CodecId;
  // Set before the table check, so AudioInfoRetrieved() is true even when no row exists and the
  // values live only in this copy.
  Row.InfoRetrieved = 1;
  TDBLiteTable* tf = DBLiteDesc ? DBLiteDesc->TF : nullptr;
  if (!tf || RowIdent == 0) return;
  WriteAudioInfoToCache(*tf, RowIdent, info);
}
