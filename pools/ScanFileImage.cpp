#include "pools/ScanFileImage.h"

#include <algorithm>
#include <bit>

#include "cachedb/DBLite.h"
#include "cachedb/DBLiteDesc.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "mainwindow/Main.h"
#include "media/AVcodec.h"
#include "media/IdCards.h"
#include "media/records/MediaInfo.h"
#include "platform/thread.h"
#include "pools/ContentChecksum.h"
#include "pools/ImageMethods.h"
#include "scan/GroupItems.h"
#include "scan/ScanItem.h"
#include "signatures/ImageGridSampler.h"
#include "signatures/ImageHash.h"
#include "signatures/ImageMatch.h"
#include "startup/CrashFiles.h"
#include "startup/PrepareDB.h"
#include "startup/RegistrySettings.h"

namespace nsScan {

namespace {

const UnicodeString kSrc = u"ScanFileImage";

TDBLiteTable* TF() { return DBLiteDesc ? DBLiteDesc->TF : nullptr; }

const uint64_t* Words(const TScanItem& i) {
  if (!i.Signature || !i.Signature->Buffer.Words || i.Signature->Buffer.Bytes < kImageSubHashWords * 8) return nullptr;
  return static_cast<const uint64_t*>(i.Signature->Buffer.Words);
}

}  // namespace

// ---- TScanFileImage -------------------------------------------------------------------------

bool TScanFileImage::sByKey::operator()(const TScanItem* a, const TScanItem* b) const {
  return TScanItem::CompareByEqualityKey(*a, *b) < 0;
}

TScanFileImage::TScanFileImage(TScan* search, int8_t kind) : TGroupPool(search, kind) {
  const sCriteria& c = search->Criteria;
  EqualityKey = c.GetEqualityKey(kind);
  HasTolerance = c.HasCriteriaForKind(kind);
  MetadataExtensions = c.GetExtensionList(kind);
  IdentifySameContent = search->Params.IdentifySubGroupsSameContentImage != 0;
  if (DBLiteDesc) {
    const sChecksumSettings& s = DBLiteDesc->ChecksumSettings();
    Coverage100_1 = s.Coverage1;
    FileSizeThreshold_1 = s.FileSizeThreshold1;
    Coverage100_2 = s.Coverage2;
    FileSizeThreshold_2 = s.FileSizeThreshold2;
    ExtensionRules = s.ListExtImage;
  } else if (RegistrySettings.FileSizeThreshold_1 > 0) {
    const TRegistrySettings& r = RegistrySettings;
    Coverage100_1 = r.Coverage100_1;
    FileSizeThreshold_1 = r.FileSizeThreshold_1;
    Coverage100_2 = r.Coverage100_2;
    FileSizeThreshold_2 = r.FileSizeThreshold_2;
    ExtensionRules = r.ListExtImage;
  }
  for (size_t l = 0; l < Levels.size(); ++l)
    for (int32_t k = 0; k < 7; ++k) Levels[l].C[k + 2] = ImageSimilarityLevels[l][k];
  LevelIndex = std::clamp(c.Sensibility, 0, 6);
  RotSym = c.ImageIncludeRotSym != 0;
  Negative = c.ImageIncludeNegative != 0;
  SameContent = &::SameContent;
}

TScanFileImage::~TScanFileImage() { WaitForWorkers(); }

void TScanFileImage::StartScan() {
  platform::TCriticalSectionLock hold(Search->Lock);
  BuildItemMap();
  Filed.clear();
  int32_t capacity = 1;
  for (auto& d : Devices)
    if (!d->Items.empty()) capacity = std::max(capacity, d->Capacity);
  const int32_t n = std::max(1, std::min(Search->GetMaxThreads(), capacity));
  for (int32_t k = 0; k < n; ++k) new TScanFileImageTh(this, k);
  StartThreads();
}

void TScanFileImage::AbortScan() { AbortThreads(); }
void TScanFileImage::PauseScan() { PauseThreads(); }
void TScanFileImage::ResumeScan() { ResumeThreads(); }

bool TScanFileImage::Similar(const TScanItem& x, const TScanItem& c) const {
  if (!x.MatchFileProperties(c) || !x.MatchMetadataCriteria(c) || !x.MatchImageCriteria(c)) return false;
  const sImageLevel& l = Level();
  // The quick pre-check on word 1 holds only for the plain test: a turned or negative picture
  // fails it.
  if (!RotSym && !Negative && l.C[8] >= 0) {
    const uint64_t *a = Words(x), *b = Words(c);
    if (!a || !b || std::popcount(a[1] ^ b[1]) > l.C[8]) return false;
  }
  return x.IsSimilarImage(c, l.C + 2, RotSym, Negative, LevelIndex);
}

void TScanFileImage::ManageItems(const std::vector<TScanItem*>& items, sGroupUpdates& updates) {
  for (TScanItem* x : items) {
    if (!x->IsWorkable() || !Words(*x)) continue;
    const auto [first, last] = Filed.equal_range(x);
    for (auto it = first; it != last; ++it) {
      TScanItem* c = *it;
      if (!Similar(*x, *c)) continue;
      if (c->View && c->View->Group) {
        c->View->Group->AddItem(x);
        updates.AddUpdatedItem(x);
      } else {
        updates.AddNewGroup(NewGroup(c, x));
      }
      break;
    }
    Filed.insert(x);
  }
}

// ---- TScanFileImageTh -----------------------------------------------------------------------

TScanFileImageTh::TScanFileImageTh(TScanFileImage* pool, int32_t index)
    : TPoolThread(pool), pool_(pool), index_(index) {
  const sScanParams& p = pool->Search->Params;
  hash_ = std::make_unique<TImageHash>(24);
  sampler_ = std::make_unique<TImageGridSampler>(hash_.get(), p.ImageMargin100Value, p.ImageMargin100Mode);
  codec_ = std::make_unique<TAVcodec>(sampler_.get(), false, &abort_);
  SetPriority(platform::TThreadPriority(std::clamp<int32_t>(RegistrySettings.STP, 0, 6)));
}

TScanFileImageTh::~TScanFileImageTh() {
  if (rowLocked_ && current_ && TF()) TF()->UnlockRow(current_->RowIdent, false);
  codec_.reset();
  sampler_.reset();
  hash_.reset();
}

bool TScanFileImageTh::CheckPause() { return PausePoint() && !abort_.load(); }

void TScanFileImageTh::Execute() {
  if (DBLiteDesc) DBLiteDesc->RegisterThread(0);
  try {
    Run();
  } catch (const ExceptionEx& e) {
    LogIfPresent(kSrc, __LINE__, u"Execute", u"Thread crash!", LOG_ERROR, e.Message);
  } catch (const std::exception& e) {
    LogIfPresent(kSrc, __LINE__, u"Execute", u"Thread crash!", LOG_ERROR, platform::FromUtf8(e.what()));
  }
  if (DBLiteDesc) DBLiteDesc->UnregisterThread(0);
}

void TScanFileImageTh::Fail(TScanItem* item, const UnicodeString& message, int32_t code) {
  item->Row.RowStatus = 3;
  LogIfPresent(kSrc, __LINE__, u"ProcessFile", message, LOG_ERROR, item->ToLogText(1), code);
}

void TScanFileImageTh::Run() {
  sPoolBatch batch;
  for (;;) {
    if (!CheckPause()) {
      if (batch.Device) batch.Device->ReleaseThread();
      return;
    }
    pool_->AssignBatch(batch);
    if (!batch.Items) return;
    auto done = std::make_unique<std::vector<TScanItem*>>();
    bool stopped = false;
    for (int32_t k = batch.First; k <= batch.Last; ++k) {
      if (!CheckPause()) {
        stopped = true;
        break;
      }
      TScanItem* item = (*batch.Items)[size_t(k)];
      if (!item->IsWorkable()) continue;
      if (pool_->BeforeFileHook) pool_->BeforeFileHook(item);
      if (RetrieveData(item)) done->push_back(item);
      if (abort_.load()) {
        stopped = true;
        break;
      }
    }
    if (stopped) {
      batch.Device->ReleaseThread();
      return;
    }
    HandOver(done.release());
  }
}

bool TScanFileImageTh::RetrieveData(TScanItem* item) {
  if (Words(*item)) return true;
  TDBLiteTable* tf = TF();
  current_ = item;
  bool ok = false;
  try {
    // A file with the content of one whose signature the cache holds takes it over instead of
    // being decoded: its whole-file checksum first (it takes and gives back the row itself).
    const bool cached = item->Row.SubHashCount == kImageSubHashWords && item->Row.InfoRetrieved;
    const bool recopy = tf && RegistrySettings.Crc2Recopy != 0 && !cached;
    if (recopy) RetreiveData(*item, 2, 100, &abort_);
    if (abort_.load()) {
      current_ = nullptr;
      return false;
    }
    if (tf && item->RowIdent == 0) rowLocked_ = item->CreateFileRow(true, true);
    if (tf && item->RowIdent != 0 && !rowLocked_) rowLocked_ = tf->LockRow(item->RowIdent, 2);
    if (item->Row.SubHashCount == kImageSubHashWords && item->Row.InfoRetrieved &&
        item->LoadSignature(kImageSubHashWords) == kImageSubHashWords && Words(*item)) {
      pool_->FromCache.fetch_add(1);
      ok = true;
    } else if (recopy && item->Row.ChecksumFullDone && TakeOverIdentical(item)) {
      pool_->Reused.fetch_add(1);
      ok = true;
    } else {
      if (item->Signature) item->FreeSignature();
      if (CrashFilesDefense) CrashFilesDefense->AddProcessingFile(item->GetPathFilename(), false);
      try {
        CalculateHash(item);
        ok = !abort_.load();
      } catch (...) {
        if (CrashFilesDefense) CrashFilesDefense->RemoveProcessingFile(item->GetPathFilename(), false);
        throw;
      }
      if (CrashFilesDefense) CrashFilesDefense->RemoveProcessingFile(item->GetPathFilename(), false);
    }
  } catch (const ExceptionEx& e) {
    Fail(item, e.Message + u" " + e.Details, e.Code);
  } catch (const std::exception& e) {
    Fail(item, platform::FromUtf8(e.what()), -1);
  }
  if (!ok && item->Signature) item->FreeSignature();
  if (rowLocked_ && tf) tf->UnlockRow(item->RowIdent, false);
  rowLocked_ = false;
  current_ = nullptr;
  return ok;
}

bool TScanFileImageTh::TakeOverIdentical(TScanItem* item) {
  const RowId r = item->FindIdenticalRow();
  if (r == 0 || !item->ReuseIdenticalSignature(r)) return false;
  if (item->Row.SubHashCount != kImageSubHashWords) return false;
  if (item->Signature) item->FreeSignature();
  return item->LoadSignature(kImageSubHashWords) == kImageSubHashWords && Words(*item);
}

void TScanFileImageTh::File2Hash(TScanItem* item, uint64_t* words) {
  const uint8_t method = item->Card ? item->Card->eCodecHash : uint8_t(CODEC_THUMBCACHE);
  const UnicodeString path = item->GetLocalPath();
  if (!File2HashMethod(method, path, *codec_, *sampler_))
    throw ExceptionEx(kSrc, __LINE__, u"File2Hash", u"Cannot decode image!", LOG_ERROR, path);
  hash_->BuildSubHashes(words);
  words[0] = sampler_->HistogramHash();
}

void TScanFileImageTh::CalculateHash(TScanItem* item) {
  if (!item->AllocSubHashBuffer(kImageSubHashWords))
    throw ExceptionEx(kSrc, __LINE__, u"CalculateHash", u"Out of memory", LOG_ERROR, item->GetPathFilename());
  auto* words = static_cast<uint64_t*>(item->Signature->Buffer.Words);
  File2Hash(item, words);
  if (abort_.load()) return;
  pool_->Decoded.fetch_add(1);
  sTFRow& r = item->Row;
  r.MediaWidth = uint16_t(sampler_->MediaWidth());
  r.MediaHeight = uint16_t(sampler_->MediaHeight());
  r.DepthOrChannels = uint8_t(sampler_->Depth());
  r.Orientation = uint8_t(AngleToOrientation(sampler_->Angle()));
  r.CodecId = uint32_t(sampler_->CodecId());
  r.InfoRetrieved = 1;
  r.SubHashCount = kImageSubHashWords;
  // The signature rows before the row that claims them.
  item->SaveSignature();
  item->WriteFileRow();
}

void TScanFileImageTh::HandOver(std::vector<TScanItem*>* items) {
  std::unique_ptr<std::vector<TScanItem*>> hold(items);
  if (items->empty()) return;
  // No lock is held here: the main thread may be waiting for the search lock.
  platform::TThread::Synchronize([this, items] {
    pool_->ProcessMessagesThrottled();
    auto* updates = new sGroupUpdates(pool_->Kind);
    pool_->ManageItems(*items, *updates);
    if (updates->IsEmpty()) {
      delete updates;
      return;
    }
    pool_->Search->ApplyGroupUpdates(updates);
  });
}

}  // namespace nsScan
