/*
 * Fills a new pool's comparison and checksum settings, using the pool's kind as the index into
 * small per-kind tables. TScanFileMedia calls it from its constructor, so the search's criteria
 * and parameters must be set before the pool is made.
 */
#include "pools/PoolSettings.h"

#include "cachedb/DBLiteDesc.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "startup/PrepareDB.h"
#include "settings/RegistrySettings.h"

namespace nsScan {

void ReadPoolSettings(TGroupPool& pool) {
  const int8_t kind = pool.Kind;
  // Guards the four-element tables below: a kind of -1 or 4 would read outside them.
  const bool known = kind >= 0 && kind <= 3;
  const sCriteria& c = pool.Search->Criteria;
  pool.EqualityKey = c.GetEqualityKey(kind);
  pool.HasTolerance = c.HasCriteriaForKind(kind);
  pool.MetadataExtensions = c.GetExtensionList(kind);
  const sScanParams& p = pool.Search->Params;
  const uint8_t identify[4] = {p.IdentifySubGroupsSameContentFileX, p.IdentifySubGroupsSameContentImage,
                               p.IdentifySubGroupsSameContentVideo, p.IdentifySubGroupsSameContentAudio};
  pool.IdentifySameContent = known && identify[kind] != 0;
  // The shares the cache's sampled values were made with, when it is open.
  if (DBLiteDesc) {
    const sChecksumSettings& s = DBLiteDesc->ChecksumSettings();
    pool.Coverage100_1 = s.Coverage1;
    pool.FileSizeThreshold_1 = s.FileSizeThreshold1;
    pool.Coverage100_2 = s.Coverage2;
    pool.FileSizeThreshold_2 = s.FileSizeThreshold2;
    const UnicodeString* lists[4] = {&s.ListExtFileX, &s.ListExtImage, &s.ListExtVideo, &s.ListExtAudio};
    if (known) pool.ExtensionRules = *lists[kind];
  } else if (RegistrySettings.FileSizeThreshold_1 > 0) {
    // When no cache is open and FileSizeThreshold_1 is 0, neither branch runs, and the pool keeps
    // the shares and extension rules it already had.
    const TRegistrySettings& r = RegistrySettings;
    pool.Coverage100_1 = r.Coverage100_1;
    pool.FileSizeThreshold_1 = r.FileSizeThreshold_1;
    pool.Coverage100_2 = r.Coverage100_2;
    pool.FileSizeThreshold_2 = r.FileSizeThreshold_2;
    const UnicodeString* lists[4] = {&r.ListExtFileX, &r.ListExtImage, &r.ListExtVideo, &r.ListExtAudio};
    if (known) pool.ExtensionRules = *lists[kind];
  }
}

}  // namespace nsScan
