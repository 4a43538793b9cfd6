// The item's rows in the cache tables and its cache folder.
#include "scan/ItemCache.h"

#include <cmath>
#include <cstring>

#include "cachedb/DBLite.h"
#include "cachedb/DBLiteDesc.h"
#include "foundation/ExceptionEx.h"
#include "foundation/LibGenFiles.h"
#include "foundation/LibGenPaths.h"
#include "foundation/Logs.h"
#include "foundation/ProgramFolders.h"
#include "foundation/StringPool.h"
#include "media/records/MediaInfo.h"
#include "platform/fsutil.h"
#include "platform/thread.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "scan/Signatures.h"
#include "startup/PrepareDB.h"

namespace {

const UnicodeString kSrc = u"ScanItem";

TDBLiteTable* TF() { return DBLiteDesc ? DBLiteDesc->TF : nullptr; }

TDBLiteTable* SignatureTable(int32_t kind) {
  if (!DBLiteDesc) return nullptr;
  switch (kind) {
    case 1: return DBLiteDesc->TISH;
    case 2: return DBLiteDesc->TVSH;
    case 3: return DBLiteDesc->TASH;
    default: return nullptr;
  }
}

// Lower-case digits are refused: a key text has to be upper-case hex, or CacheFolderOf gives it no
// folder.
bool IsHexKey(const UnicodeString& k) {
  if (k.size() != 32) return false;
  for (char16_t c : k)
    if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) return false;
  return true;
}

// Below the program's cache folder, not the cache folder itself.
bool InCacheDir(const UnicodeString& folder) {
  // Trailing delimiters go first so that the test below falls on a folder boundary. With the root
  // /c/app, /c/app/THUMB passes, while /c/app is too short and /c/application has no delimiter
  // after the root. A path with "/.." is refused, as it could lead out again.
  UnicodeString root = GetCacheDir();
  while (!root.empty() && root.back() == PathDelim) root.pop_back();
  return folder.size() > root.size() + 1 && folder.compare(0, root.size(), root) == 0 &&
         folder[root.size()] == PathDelim && folder.find(u"/..") == UnicodeString::npos;
}

bool IsLinkEntry(const UnicodeString& path) {
  platform::FileEntryInfo e;
  return platform::QueryEntry(path, e) && (e.IsLink || e.IsMountPoint);
}

// Depth 0 takes the files and the folders directly inside, depth 1 only files, so the recursion
// ends after one level. A source that cannot be opened counts as success, a target that cannot be
// made as failure.
bool CopyFolderFiles(const UnicodeString& from, const UnicodeString& to, int depth) {
  platform::Folder f;
  if (f.Open(from, false) != 0) return true;  // nothing to copy
  if (platform::ForceFolders(to) != 0) return false;
  bool ok = true;
  UnicodeString name;
  platform::FileEntryInfo e;
  while (f.Next(name, e)) {
    const UnicodeString src = from + PathDelim + name, dst = to + PathDelim + name;
    if (e.IsLink || e.IsMountPoint) continue;
    if (e.IsFolder) {
      // The copy stands left of && so that it still runs after an earlier failure; the other
      // entries are not given up.
      if (depth < 1) ok = CopyFolderFiles(src, dst, depth + 1) && ok;
    } else if (e.IsRegular) {
      ok = platform::CopyFileOver(src, dst) == 0 && ok;
    }
  }
  return ok;
}

}  // namespace

// ---- cache folder -----------------------------------------------------------------------------

UnicodeString CacheFamilyFolder(uint8_t family) {
  switch (family) {
    case 1: return u"THUMB/Image";
    case 2: return u"THUMB/Video";
    case 3: return u"THUMB/Audio";
    default: return {};
  }
}

// For family 1 the key 0123456789ABCDEF0123456789ABCDEF gives THUMB/Image/01/123456789ABCDEF0
// below the root. The second digit is used twice and only the first 17 digits count, so keys that
// agree in those share a folder.
UnicodeString CacheFolderOf(uint8_t family, const UnicodeString& keyText) {
  const UnicodeString fam = CacheFamilyFolder(family);
  if (fam.empty() || !IsHexKey(keyText)) return {};
  UnicodeString root = GetCacheDir();
  while (!root.empty() && root.back() == PathDelim) root.pop_back();
  return root + PathDelim + fam + PathDelim + keyText.substr(0, 2) + PathDelim + keyText.substr(1, 16);
}

bool EmptyCacheFolder(const UnicodeString& folder) {
  if (!InCacheDir(folder)) return false;
  // A link at this path is removed itself, before anything can be deleted through it. A path that
  // is no folder counts as emptied.
  if (IsLinkEntry(folder)) return platform::RemoveFile(folder) == 0;
  if (!platform::PathIsFolder(folder)) return true;
  return !DeleteDirContent(folder, true, true);
}

bool CopyCacheFolder(const UnicodeString& from, const UnicodeString& to) {
  if (!InCacheDir(from) || !InCacheDir(to) || IsLinkEntry(from) || IsLinkEntry(to)) return false;
  return CopyFolderFiles(from, to, 0);
}

UnicodeString TScanItem::GetCacheFolder(const UnicodeString& keyText) const {
  return CacheFolderOf(Card ? Card->FT : 0, keyText);
}

UnicodeString TScanItem::GetThumbnailPath() const {
  const UnicodeString f = GetCacheFolder(GetKeyHex());
  return f.empty() ? f : f + PathDelim + u"Thumbnail.jpg";
}

bool TScanItem::HasCachedThumbnail() const {
  const UnicodeString p = GetThumbnailPath();
  return !p.empty() && platform::PathIsFile(p);
}

UnicodeString TScanItem::GetStripePath() const {
  const UnicodeString f = GetCacheFolder(GetKeyHex());
  return f.empty() ? f : f + PathDelim + u"Stripe";
}

// ---- TF row -----------------------------------------------------------------------------------

void TScanItem::FindFileRow() {
  TDBLiteTable* tf = TF();
  if (!tf) return;
  TDBLiteShared s(*tf);
  const uint8_t* row = tf->FindRow128(fTF_PathHash, Row.PathHash);
  RowIdent = row ? tf->RowIdOf(row) : 0;
}

bool TScanItem::CreateFileRow(bool lock, bool read) {
  TDBLiteTable* tf = TF();
  if (!tf) return false;
  // Clears from Checksum4K to the end of the row. The path hash lies in front of that and stays,
  // being the new row's key.
  std::memset(reinterpret_cast<uint8_t*>(&Row) + offsetof(sTFRow, Checksum4K), 0,
              sizeof(sTFRow) - offsetof(sTFRow, Checksum4K));
  Row.FileSize = Size;
  Row.FileDate = LastWrite;
  bool inserted = false;
  {
    TDBLiteExclusive x(*tf);
    uint8_t* row = tf->InsertRow(&Row, sizeof(sTFRow), lock);
    if (row) {
      RowIdent = tf->RowIdOf(row);
      // RowSeq is taken from the stored row, as the memset above zeroed it here. Signature and
      // metadata rows are keyed by it.
      Row.RowSeq = uint32_t(tf->ReadInt(row, fTF_RowSeq));
      inserted = true;
    } else {
      RowIdent = 0;
    }
  }
  // With read set, a refused insert turns into a read of the row the path already has. It runs
  // after the exclusive lock has ended, since ReadFileRow locks the same table itself.
  if (!inserted && read) ReadFileRow(true);
  return inserted;
}

// Finds the row by RowIdent or, failing that, by path hash, and copies it into Row unless another
// thread holds it. With retry set it waits for that thread; when the waiting runs out, Row keeps
// its earlier contents. A hinted RowIdent may belong to another path by now, so its key is
// checked.
void TScanItem::ReadFileRow(bool retry, bool hinted) {
  TDBLiteTable* tf = TF();
  if (!tf) {
    if (hinted) RowIdent = 0;
    return;
  }
  const uint32_t me = platform::GetCurrentThreadId();
  const sRowRetry& settings = RowRetrySettings();
  for (int32_t wait = 0;;) {
    bool busy = false, lookedUp = false, found = false;
    {
      // The shared lock covers only this block. It must be gone before the erase below, which
      // takes the exclusive lock, and before the sleep.
      TDBLiteShared s(*tf);
      const uint8_t* row = nullptr;
      if (RowIdent != 0) {
        row = tf->RowAt(RowIdent);
        if (row && dbl::RowKind(row) != dbl::kRowLive) row = nullptr;
        if (hinted) {
          uint8_t key[16];
          if (row) tf->ReadRowData(row, key, sizeof key);
          if (!row || std::memcmp(key, Row.PathHash, sizeof key) != 0) row = nullptr;
          // A row taken on a hint is checked like one looked up now.
          lookedUp = row != nullptr;
          hinted = false;
        }
      }
      if (!row) {
        lookedUp = true;
        row = tf->FindRow128(fTF_PathHash, Row.PathHash);
        RowIdent = row ? tf->RowIdOf(row) : 0;
      }
      if (row) {
        found = true;
        const uint32_t holder = dbl::RowLockHolder(row);
        if (holder == 0 || holder == me)
          tf->ReadRowData(row, &Row, sizeof(sTFRow));
        else
          busy = true;
      }
    }
    // A size or date other than the file's means the row describes an earlier state of it, and
    // what was stored then must go.
    if (lookedUp && found && !busy && (Row.FileDate != LastWrite || Row.FileSize != Size))
      EraseRowFilesAndDependencies(*this);
    if (!busy || !retry) return;
    ++wait;
    // The waits grow. With WaitMs 10 and Retries 3 the thread sleeps 10, 20 and 30 ms, then looks
    // a fourth and last time with retry off.
    platform::Sleep(uint32_t(settings.WaitMs * wait));
    if (wait >= settings.Retries) retry = false;
  }
}

void EraseRowFilesAndDependencies(TScanItem& item) {
  TDBLiteTable* tf = TF();
  if (!tf) return;
  RowId id = 0;
  {
    TDBLiteExclusive x(*tf);
    // The row is found and read again under the exclusive lock, because it may have changed since
    // the caller let its own lock go.
    const uint8_t* row = tf->FindRow128(fTF_PathHash, item.Row.PathHash);
    if (!row) {
      item.RowIdent = 0;
      return;
    }
    tf->ReadRowData(row, &item.Row, sizeof(sTFRow));
    id = tf->RowIdOf(row);
    item.RowIdent = id;
    // Another thread may have brought the row up to date meanwhile: Row then holds the fresh data
    // and nothing is erased.
    if (item.Row.FileDate == item.LastWrite && item.Row.FileSize == item.Size) return;
  }
  LogIfPresent(kSrc, __LINE__, u"EraseRowFilesAndDependencies", u"Obsoleted row erased.", LOG_VERBOSE,
               item.ToLogText(2));
  // Every signature table and TM, whatever the item's kind is now; no lock may be held here.
  DBLiteDesc->ObsoleteFileRow(id, item.Size, item.LastWrite);
  // Stops before RowSeq, so the item keeps its number and RowIdent while the derived fields are
  // cleared.
  std::memset(reinterpret_cast<uint8_t*>(&item.Row) + offsetof(sTFRow, Checksum4K), 0,
              offsetof(sTFRow, RowSeq) - offsetof(sTFRow, Checksum4K));
  item.Row.FileSize = item.Size;
  item.Row.FileDate = item.LastWrite;
  // The grid shows "Thumbnail.jpg" whenever it exists: a changed file must not keep its picture.
  const UnicodeString folder = item.GetCacheFolder(item.GetKeyHex());
  if (!folder.empty()) EmptyCacheFolder(folder);
}

void TScanItem::EraseDependentRows() {
  for (TDBLiteTable* t : {SignatureTable(PoolKind()), DBLiteDesc ? DBLiteDesc->TM : nullptr}) {
    if (!t) continue;
    TDBLiteExclusive x(*t);
    t->DeleteRowsByKey(0, Row.RowSeq);
  }
}

bool TScanItem::WriteFileRow() {
  TDBLiteTable* tf = TF();
  if (!tf || RowIdent == 0) return false;
  TDBLiteExclusive x(*tf);
  uint8_t* row = tf->RowAt(RowIdent);
  if (!row || dbl::RowKind(row) != dbl::kRowLive) return false;
  return tf->UpdateRow(row, &Row);
}

void TScanItem::SetFileRowStatus(uint8_t status) {
  // Status 3 is kept in memory only: no row is created or written for it.
  if (status != 3) {
    if (RowIdent == 0) CreateFileRow(false, true);
    TDBLiteTable* tf = TF();
    if (tf && RowIdent != 0 && status != Row.RowStatus) {
      TDBLiteExclusive x(*tf);
      tf->WriteInt(tf->RowAt(RowIdent), fTF_RowStatus, status);
    }
  }
  Row.RowStatus = status;
}

void TScanItem::SetThumbnailCached(uint8_t state) {
  if (RowIdent == 0) CreateFileRow(false, true);
  // Set after CreateFileRow, which clears or rereads Row and would lose the new state.
  Row.ThumbnailState = state;
  TDBLiteTable* tf = TF();
  if (!tf || RowIdent == 0) return;
  TDBLiteExclusive x(*tf);
  tf->WriteInt(tf->RowAt(RowIdent), fTF_ThumbnailState, state);
}

RowId TScanItem::FindIdenticalRow() {
  TDBLiteTable* tf = TF();
  if (!tf || !Row.ChecksumFullDone) return 0;
  TDBLiteShared s(*tf);
  TDBLiteKeyIterator it{};
  while (const uint8_t* row = tf->FindNextRowNonUnique(fTF_ChecksumFull, Row.ChecksumFull, it)) {
    const RowId id = tf->RowIdOf(row);
    if (id == RowIdent) continue;
    sTFRow d;
    tf->ReadRowData(row, &d, sizeof d);
    if (std::memcmp(d.PathHash, Row.PathHash, 16) == 0) continue;
    // Equal size backs up the checksum, and a nonzero SubHashCount means that row has a signature
    // to take; the first such row wins.
    if (d.FileSize == Size && d.SubHashCount != 0) return id;
  }
  return 0;
}

// Makes the item's row a copy of row r: signature rows, then the file row, then pictures and
// metadata. On false the fields of Row are as they were before.
bool TScanItem::ReuseIdenticalSignature(RowId r) {
  TDBLiteTable* tf = TF();
  if (!tf || r == 0 || r == RowIdent) return false;
  sTFRow other;
  {
    TDBLiteShared s(*tf);
    const uint8_t* row = tf->RowAt(r);
    if (!row || dbl::RowKind(row) != dbl::kRowLive) return false;
    tf->ReadRowData(row, &other, sizeof other);
  }
  const uint32_t s = other.RowSeq;
  const int32_t kind = PoolKind();
  // The signature rows first: a row that claimed a signature it cannot load would fail every
  // later search of the item.
  if (kind >= 1 && kind <= 3) {
    sSignatureHolder holder;
    holder.Kind = int8_t(kind);
    if (kind == 2) holder.Video = std::make_unique<sVideoSubHashes>();
    nsScan::TGroupPool* pool = Pool();
    // An image needs its 10 values and an audio item its 24 complete; a video needs exactly the
    // count its row states, and at least one.
    const int32_t n = kind == 1 ? 10 : kind == 3 ? 24 : other.SubHashCount;
    const int32_t got = LoadSubHash(holder, pool->Heap, s, n);
    const bool ok = kind == 2 ? (got > 0 && got == other.SubHashCount) : got == n;
    if (!ok) {
      FreeSubHash(holder, pool->Heap);
      return false;
    }
    SaveSubHash(holder, Row.RowSeq);
    FreeSubHash(holder, pool->Heap);
  }
  const uint8_t ownMetadata = Row.MetadataStored;
  const sTFRow kept = Row;
  // The whole row is taken over, then path, RowSeq, date and status are put back. MetadataStored
  // stays the item's own, because it may say 1 only once a TM row exists under its RowSeq.
  Row = other;
  std::memcpy(Row.PathHash, kept.PathHash, 16);
  Row.RowSeq = kept.RowSeq;
  Row.FileDate = kept.FileDate;
  Row.RowStatus = kept.RowStatus;
  Row.MetadataStored = kept.MetadataStored;
  if (!WriteFileRow()) {
    Row = kept;
    return false;
  }
  const UnicodeString mine = GetCacheFolder(GetKeyHex());
  const UnicodeString theirs = GetCacheFolder(UInt128ToHex(other.PathHash));
  if (!mine.empty() && !theirs.empty()) {
    EmptyCacheFolder(mine);
    platform::ForceFolders(mine);
    platform::ForceFolders(theirs);
    CopyCacheFolder(theirs, mine);
  }
  // Only when the item has no metadata of its own, neither stored nor loaded. The copy goes under
  // this item's RowSeq, and WriteMetadataRow then sets MetadataStored.
  if (ownMetadata == 0 && other.MetadataStored == 1 && !Metadata) {
    auto md = std::make_unique<sItemMetadata>();
    if (ReadMetadataRow(*md, s)) {
      md->Fixed.uiFK = Row.RowSeq;
      WriteMetadataRow(*md);
    }
  }
  return true;
}

// ---- metadata ---------------------------------------------------------------------------------

namespace {

void CutText(UnicodeString& t) {
  if (t.size() > kTMTextChars) t.resize(kTMTextChars);
}

// NaN and infinities become -32768, which ValidPosition refuses as a latitude or longitude.
float FiniteOrNone(float v) { return std::isfinite(v) ? v : -32768.0f; }

}  // namespace

bool TScanItem::ReadMetadataRow(sItemMetadata& md, uint32_t key) {
  TDBLiteTable* tm = DBLiteDesc ? DBLiteDesc->TM : nullptr;
  if (!tm) return false;
  TDBLiteShared s(*tm);
  const uint8_t* row = tm->FindRow64(fTM_uiFK, key);
  if (!row) return false;
  tm->ReadRowData(row, &md.Fixed, sizeof(sTMFixed));
  uint8_t* cursor = nullptr;
  // The cursor is handed from call to call, so the texts have to be read in column order from
  // fTM_CameraMaker.
  for (uint32_t i = 0; i < kTMTextCount; ++i) md.Texts[i] = tm->ReadWText(row, &cursor, fTM_CameraMaker + i);
  return true;
}

bool TScanItem::WriteMetadataRow(const sItemMetadata& md) {
  TDBLiteTable* tm = DBLiteDesc ? DBLiteDesc->TM : nullptr;
  if (!tm) return false;
  // A text takes 3 bytes plus 2 per character: 13 for five characters, 3 for an empty one. Lengths
  // count up to kTMTextChars, so texts must be cut to that beforehand, as LoadMetadata does.
  int32_t length = int32_t(sizeof(sTMFixed));
  for (const UnicodeString& t : md.Texts) length += 1 + 2 * int32_t(std::min<size_t>(t.size(), kTMTextChars)) + 2;
  uint8_t* row = tm->BeginInsertRow(length, false);
  bool ok = false;
  try {
    tm->CopyRowData(row, &md.Fixed, int32_t(sizeof(sTMFixed)), true);
    uint8_t* cursor = nullptr;
    for (uint32_t i = 0; i < kTMTextCount; ++i) tm->WriteWText(row, cursor, fTM_CameraMaker + i, md.Texts[i]);
  } catch (...) {
    tm->EndInsertRow(row);
    throw;
  }
  // EndInsertRow answers true when an index refused the row (a row of that key exists).
  ok = !tm->EndInsertRow(row);
  if (!ok) return false;
  // The flag is set only now that the TM row is in, first in Row and then, if there is a file row,
  // in the table.
  if (Row.MetadataStored != 1) {
    Row.MetadataStored = 1;
    TDBLiteTable* tf = TF();
    if (tf && RowIdent != 0) {
      TDBLiteExclusive x(*tf);
      tf->WriteInt(tf->RowAt(RowIdent), fTF_MetadataStored, 1);
    }
  }
  return true;
}

void TScanItem::LoadMetadata() {
  if (Metadata) return;
  Metadata = std::make_unique<sItemMetadata>();
  sItemMetadata& md = *Metadata;
  if (!Pool() || !Pool()->IsExtensionInList(Extension())) {
    md.Fixed.GpsLatitude = md.Fixed.GpsLongitude = -32768.0f;
    md.Fixed.GpsAltitude = -32768;
    return;
  }
  if (!ReadMetadataRow(md, Row.RowSeq)) {
    uint32_t mask = 0;
    switch (PoolKind()) {
      case 1: mask = 0x708; break;
      case 2: mask = 0x10004700; break;
      case 3: mask = 0x80FC000; break;
      default: break;
    }
    // An archive member or a device object is read through its local copy.
    std::unique_ptr<TMediaInfo> info;
    try {
      info = TMediaInfo::CreateFromFile(CacheFile4Analysis(true), mask, true);
    } catch (const ExceptionEx&) {
      // The copy failed (logged there): the item has no metadata in this search.
    }
    if (!info) {
      // Nothing stored, so the next search tries the file again.
      md.Fixed.GpsLatitude = md.Fixed.GpsLongitude = -32768.0f;
      md.Fixed.GpsAltitude = -32768;
    } else {
      md.Fixed.uiFK = Row.RowSeq;
      md.Fixed.DateTaken = FileTimeToUnix(info->DateTaken);
      md.Fixed.GpsLatitude = FiniteOrNone(info->GpsLatitude);
      md.Fixed.GpsLongitude = FiniteOrNone(info->GpsLongitude);
      md.Fixed.GpsAltitude = info->GpsAltitude;
      md.Fixed.Year = info->Year;
      md.Fixed.TrackNumber = info->Track;
      md.Texts = {info->CameraMaker, info->CameraModel, info->Title, info->Album,
                  info->Artist,      info->Genre,       info->Comment};
      for (UnicodeString& t : md.Texts) CutText(t);
      // Without a file row there is no RowSeq to key the metadata by, so it stays in memory.
      if (RowIdent != 0) WriteMetadataRow(md);
    }
  }
  // Fills the keys the comparisons use: slot 4 is maker and model joined, slots 5 to 9 title,
  // album, artist, genre and comment. Normalised, "AB C" and "D 1" become the key "abcd1".
  if (NameKeys) {
    (*NameKeys)[4] = md.Texts[mdCameraMaker] + md.Texts[mdCameraModel];
    for (int i = 0; i < 5; ++i) (*NameKeys)[5 + i] = md.Texts[mdTitle + i];
    for (int i = 4; i < 10; ++i) TextNormalizeW((*NameKeys)[i], NORMALIZE_REMOVE_SPACES | NORMALIZE_LOWER_CASE);
  }
}
