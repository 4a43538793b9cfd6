/*
 * Chooses who reads a file's media information. The extension selects an identity card, whose
 * family decides between the EXIF reader, the tag reader and the property store. The property
 * store also serves as the fallback when the program's own reader is off, fails or finds nothing
 * wanted.
 */
#include "media/Metadata.h"

#include <atomic>
#include "media/Exif.h"
#include "media/IdCards.h"
#include "media/MetadataAudio.h"
#include "media/PropertyStore.h"
#include "settings/RegistrySettings.h"

namespace {

// Marks "not set here"; storing this value again returns control to the loaded settings.
constexpr int32_t kUnset = INT32_MIN;
std::atomic<int32_t> gMetadataAlgo{kUnset};

const IdCard* CardOf(const UnicodeString& path) {
  const size_t slash = path.find_last_of(u'/');
  const size_t dot = path.find_last_of(u'.');
  // The extension keeps its dot: "/x/photo.jpg" gives ".jpg". A dot before the last slash belongs
  // to a folder, so "/a.b/file" has no extension.
  const std::u16string_view ext =
      dot == UnicodeString::npos || (slash != UnicodeString::npos && dot < slash) ? std::u16string_view()
                                                                                 : std::u16string_view(path).substr(dot);
  if (IdCards) return IdCards->GetIdCard(ext);
  // Before the program made its table: the built-in cards.
  static const TIdCards builtIn{TIdCardsSources{}};
  return builtIn.GetIdCard(ext);
}

}  // namespace

void SetMetadataAlgo(int32_t value) { gMetadataAlgo.store(value); }
int32_t GetMetadataAlgo() {
  const int32_t v = gMetadataAlgo.load();
  if (v != kUnset) return v;
  // The loaded settings' value; its default before they are loaded.
  return RegistrySettings.Version.empty() ? 1 : RegistrySettings.MetadataAlgo;
}

int32_t RetreiveInfo(TMediaInfo& mi, const UnicodeString& path, uint32_t mask, bool ownReaders) {
  const IdCard* card = CardOf(path);
  const uint8_t family = card->FT;
  if (ownReaders && GetMetadataAlgo() == 1) {
    if (family == FT_IMAGE && card->ExifGate != EXIF_NONE) {
      TExif exif;
      // Once the EXIF parses, the answer is final, even if it lacks some of the wanted groups.
      if (exif.Open(path) == 0 && exif.Parse() == TExif::PARSE_OK) {
        exif.FillMediaInfo(mi, mask);
        return 0;
      }
    } else if (family == FT_AUDIO || family == FT_VIDEO) {
      TMetadataAudio tags;
      const uint32_t before = mi.Present;
      // Open returns true on failure. The last test wants at least one requested group that was
      // not present before; a mask of MI_STREAM alone therefore goes on to the property store, as
      // the tag reader does not set it.
      if (!tags.Open(path) && tags.GetMetadata(mask, mi) == 0 && (mi.Present & ~before & mask) != 0) {
        // The streams need the demuxer; the tags are ours.
        if (mask & MI_STREAM) TPropertyStore::Read(path, MI_STREAM, family, mi);
        return 0;
      }
    }
  }
  return TPropertyStore::Read(path, mask, family, mi);
}

std::unique_ptr<TMediaInfo> TMediaInfo::CreateFromFile(const UnicodeString& path, uint32_t mask, bool ownReaders) {
  auto mi = std::make_unique<TMediaInfo>();
  // A failed read discards whatever was already filled in.
  if (RetreiveInfo(*mi, path, mask, ownReaders) != 0) return nullptr;
  return mi;
}
