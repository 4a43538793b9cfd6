/*
 * Turns pictures into ten-word signatures on worker threads and compares pairs under the search's
 * sensitivity level. Decoding pushes the picture from the codec into the grid sampler and on to
 * the hash object, from which File2Hash builds the words; CalculateHash then stores them with the
 * media values. LoadCached takes the stored words instead when they are complete. RotSym and
 * Negative, fixed when the pool is built, decide which comparisons run, and RotSym also how many
 * words stay in memory.
 */
#include "pools/ScanFileImage.h"

#include <algorithm>
#include <bit>

#include "cachedb/DBLite.h"
#include "cachedb/DBLiteDesc.h"
#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "media/AVcodec.h"
#include "media/IdCards.h"
#include "media/records/MediaInfo.h"
#include "pools/ImageMethods.h"
#include "scan/Signatures.h"
#include "scan/ScanItem.h"
#include "signatures/ImageGridSampler.h"
#include "signatures/ImageHash.h"
#include "signatures/ImageMatch.h"
#include "startup/PrepareDB.h"
#include "settings/RegistrySettings.h"

namespace nsScan {

namespace {

const UnicodeString kSrc = u"ScanFileImage";

// Five words once the variants are dropped, ten while they are compared.
const uint64_t* Words(const TScanItem& i) {
  // 40 bytes are five 64-bit words, so a signature cut down by Retrieved still passes; a caller
  // that reads words 5 to 9 needs the full ten.
  if (!i.Signature || i.Signature->Kind != 1 || !i.Signature->Buffer.Words || i.Signature->Buffer.Bytes < 40)
    return nullptr;
  return static_cast<const uint64_t*>(i.Signature->Buffer.Words);
}

}  // namespace

// ---- TScanFileImage -------------------------------------------------------------------------

TScanFileImage::TScanFileImage(TScan* search, int8_t kind) : TScanFileMedia(search, kind) {
  const sCriteria& c = search->Criteria;
  // The seven limits land in columns 2 to 8, so the last one, k = 6, becomes the pre-check limit
  // C[8]. Similar passes C + 2 on, which makes column 2 index 0 for the comparison.
  for (size_t l = 0; l < Levels.size(); ++l)
    for (int32_t k = 0; k < 7; ++k) Levels[l].C[k + 2] = ImageSimilarityLevels[l][k];
  LevelIndex = std::clamp(c.Sensibility, 0, 6);
  RotSym = c.ImageIncludeRotSym != 0;
  Negative = c.ImageIncludeNegative != 0;
}

bool TScanFileImage::HasSignature(const TScanItem& x) const { return Words(x) != nullptr; }

TScanFileMediaTh* TScanFileImage::NewWorker(int32_t index, const sPoolBatch* inherited, int32_t from) {
  return new TScanFileImageTh(this, index, inherited, from);
}

bool TScanFileImage::MatchKindCriteria(const TScanItem& x, const TScanItem& c) const {
  return x.MatchImageCriteria(c);
}

bool TScanFileImage::Similar(TScanItem& x, TScanItem& c) {
  const sImageLevel& l = Level();
  // The quick pre-check on word 1 holds only for the plain test: a turned or negative picture
  // fails it.
  if (!RotSym && !Negative && l.C[8] >= 0) {
    // The differing bits of word 1 are counted: with a limit of 8, nine differing bits reject the
    // pair before the full comparison, and eight let it through. A negative limit switches this
    // test off.
    const uint64_t *a = Words(x), *b = Words(c);
    if (!a || !b || std::popcount(a[1] ^ b[1]) > l.C[8]) return false;
  }
  return x.IsSimilarImage(c, l.C + 2, RotSym, Negative, LevelIndex);
}

// ---- TScanFileImageTh -----------------------------------------------------------------------

TScanFileImageTh::TScanFileImageTh(TScanFileImage* pool, int32_t index, const sPoolBatch* inherited, int32_t from)
    : TScanFileMediaTh(pool, index, inherited, from), image_(pool) {
  const sScanParams& p = pool->Search->Params;
  // Built from the inside out, since the sampler takes a pointer to the hash and the codec one to
  // the sampler.
  hash_ = std::make_unique<TImageHash>(24);
  sampler_ = std::make_unique<TImageGridSampler>(hash_.get(), p.ImageMargin100Value, p.ImageMargin100Mode);
  codec_ = std::make_unique<TAVcodec>(sampler_.get(), false, &abort_);
}

TScanFileImageTh::~TScanFileImageTh() {
  // Released in the reverse order, so that an object goes before the one it points to.
  codec_.reset();
  sampler_.reset();
  hash_.reset();
}

const UnicodeString& TScanFileImageTh::Source() const { return kSrc; }

bool TScanFileImageTh::MayRecopy(const TScanItem& item) const {
  // The EXIF turn of a JPEG is read while its signature is built.
  if (RegistrySettings.ET_Jpeg == 0) return true;
  const UnicodeString e = item.Extension();
  return e != u".jpg" && e != u".jpeg" && e != u".jpe" && e != u".jfif";
}

bool TScanFileImageTh::LoadCached(TScanItem* item) {
  return item->Row.SubHashCount == kImageSubHashWords &&
         item->LoadSignature(kImageSubHashWords) == kImageSubHashWords && Words(*item);
}

void TScanFileImageTh::Retrieved(TScanItem* item) {
  // Words 5 to 9 are read only while the variants are compared.
  if (!image_->RotSym && item->Signature) ReallocRecordInHeap(*item->Signature, image_->Heap);
}

void TScanFileImageTh::File2Hash(TScanItem* item, uint64_t* words) {
  // An item without a card is decoded by the thumbnail cache method.
  const uint8_t method = item->Card ? item->Card->eCodecHash : uint8_t(CODEC_THUMBCACHE);
  const UnicodeString path = item->GetLocalPath();
  if (!File2HashMethod(method, path, *codec_, *sampler_))
    throw ExceptionEx(kSrc, __LINE__, u"File2Hash", u"Cannot decode image!", LOG_ERROR, path);
  hash_->BuildSubHashes(words);
  // Set after BuildSubHashes, so the histogram hash is what word 0 holds in the end.
  words[0] = sampler_->HistogramHash();
}

void TScanFileImageTh::CalculateHash(TScanItem* item) {
  if (!item->AllocSubHashBuffer(kImageSubHashWords))
    throw ExceptionEx(kSrc, __LINE__, u"CalculateHash", u"Out of memory", LOG_ERROR, item->GetPathFilename());
  auto* words = static_cast<uint64_t*>(item->Signature->Buffer.Words);
  File2Hash(item, words);
  // On a stop the words may come from a partly decoded picture, so neither the row nor the
  // signature rows are written.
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

}  // namespace nsScan
