/*
 * Checks how file extensions and codec ids turn into cards that carry a family, a format and
 * decoder choices. Many tests write a small MIME globs file into the fixture's temporary folder,
 * build a card table from it together with the built-in cards, dark lists and override texts, and
 * then look extensions up. Rejected override texts show only in the captured log, so those cases
 * read it after the table is built. The codec tests put a local table behind a global pointer for
 * a scope, and the last test fills the settings store and lets the tables fetch their overrides
 * from there.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include "foundation/Logs.h"
#include "tests/common/test_env.h"
#include "media/IdCards.h"
#include "foundation/ProgramFolders.h"
#include "platform/mimetypes.h"
#include "platform/registry.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

class IdCardsTest : public ztest::WithPlainLog {
 protected:
  // A MIME database of our own, so nothing depends on the machine's.
  TIdCardsSources Sources(const std::string& globs) {
    const auto path = tmp() / "globs2";
    ztest::WriteFileBytes(path, globs);
    TIdCardsSources s = TIdCardsSources::Defaults();
    // Assigning the list drops whatever globs files the defaults name; the other sources stay as
    // Defaults() gives them until a test changes them.
    s.GlobFiles = {platform::FromUtf8(path.string())};
    return s;
  }
};

// Installs a codec table as the program's for the scope, the one before it back on leaving,
// whether the test passes, fails or throws.
class ScopedCodecIdCards {
 public:
  // saved_ is initialised before the body changes the global, so it holds the earlier pointer. The
  // table is not owned and must outlive this object.
  explicit ScopedCodecIdCards(TCodecIdCards* cards) : saved_(CodecIdCards) { CodecIdCards = cards; }
  ~ScopedCodecIdCards() { CodecIdCards = saved_; }
  // A copy would restore the pointer a second time, possibly over a table installed in between.
  ScopedCodecIdCards(const ScopedCodecIdCards&) = delete;
  ScopedCodecIdCards& operator=(const ScopedCodecIdCards&) = delete;

 private:
  TCodecIdCards* saved_;
};

// The same for the provider of the identity cards' sources.
class ScopedIdCardsSourcesProvider {
 public:
  explicit ScopedIdCardsSourcesProvider(std::function<TIdCardsSources()> provider) {
    SetIdCardsSourcesProvider(std::move(provider));
  }
  // Leaving installs a null provider and remembers no earlier one, so these scopes must not be
  // nested.
  ~ScopedIdCardsSourcesProvider() { SetIdCardsSourcesProvider(nullptr); }
  ScopedIdCardsSourcesProvider(const ScopedIdCardsSourcesProvider&) = delete;
  ScopedIdCardsSourcesProvider& operator=(const ScopedIdCardsSourcesProvider&) = delete;
};

// Each entry is weight, type and pattern, with an optional flag field such as "cs" for
// case-sensitive. The two *.foo entries differ in weight, and 60 beats 50, so .foo ends as audio.
// The last two lines are malformed and must be skipped without spoiling the entries before them.
const char* kGlobs =
    "# comment\n"
    "50:text/vnd.trolltech.linguist:*.ts\n"
    "50:video/mp2t:*.ts\n"
    "50:image/x-paintshoppro:*.psp\n"
    "50:image/x-mos:*.mos\n"
    "50:image/svg+xml:*.svg\n"
    "50:text/plain:*.txt\n"
    "50:application/pdf:*.pdf\n"
    "50:application/zip:*.zip\n"
    "50:audio/midi:*.mid\n"
    "50:video/x-foo:*.foo\n"
    "60:audio/x-foo:*.foo\n"
    "50:text/x-csrc:*.C:cs\n"
    "broken line\n"
    "x:image/png:*.bad\n";

// What one extension should give: FT is the family, FF the format. In the rows below the top hex
// digit of FF repeats FT, as in 2 and 0x2005, except that FT 6 goes with FF 0.
struct Row {
  const char16_t* Ext;
  uint8_t FT;
  uint16_t FF;
};

TEST_F(IdCardsTest, EveryExtensionTheSettingsAndCriteriaNameHasItsFamilyAndFormat) {
  TIdCards cards(Sources(kGlobs));
  const Row rows[] = {
      // Checksum sampling lists.
      {u".jpg", 1, 0x1001}, {u".jxl", 1, 0x1008}, {u".tiff", 1, 0x1005}, {u".tif", 1, 0x1005},
      {u".png", 1, 0x1002}, {u".jpf", 1, 0x1007}, {u".jp2", 1, 0x1007}, {u".heic", 1, 0x100A},
      {u".heif", 1, 0x100A}, {u".avif", 1, 0x1009}, {u".raw", 1, 0x1014}, {u".dng", 1, 0x1014},
      {u".cr2", 1, 0x1014}, {u".cr3", 1, 0x1014}, {u".crw", 1, 0x1014}, {u".erf", 1, 0x1014},
      {u".mrw", 1, 0x1014}, {u".orf", 1, 0x1014}, {u".rw2", 1, 0x1014}, {u".pef", 1, 0x1014},
      {u".ptx", 1, 0x1014}, {u".sr2", 1, 0x1014}, {u".srf", 1, 0x1014}, {u".nef", 1, 0x1014},
      {u".x3f", 1, 0x1014}, {u".kdc", 1, 0x1014}, {u".raf", 1, 0x1014}, {u".3fr", 1, 0x1014},
      {u".rwl", 1, 0x1014},
      {u".mp3", 3, 0x3001}, {u".wma", 3, 0x3005}, {u".ac3", 3, 0x3008}, {u".flac", 3, 0x3002},
      {u".m4a", 3, 0x3004}, {u".mp2", 3, 0x3001}, {u".ogg", 3, 0x3003}, {u".opus", 3, 0x3003},
      {u".amr", 3, 0x3008}, {u".wv", 3, 0x3007},
      // Criteria image sets and the audio tag list.
      {u".jpeg", 1, 0x1001}, {u".j2k", 1, 0x1007}, {u".jfif", 1, 0x1001}, {u".psd", 1, 0x1013},
      {u".arw", 1, 0x1014}, {u".srw", 1, 0x1014}, {u".nrw", 1, 0x1014},
      {u".wav", 3, 0x3006}, {u".oga", 3, 0x3003}, {u".ape", 3, 0x3007}, {u".mpc", 3, 0x3007},
      {u".asf", 2, 0x2004},
      // The stream type wins over the translation file of the same extension.
      {u".ts", 2, 0x2005},
      // Known from the MIME database only.
      {u".svg", 1, 0x1000}, {u".txt", 4, 0x4000}, {u".pdf", 5, 0x5000}, {u".foo", 3, 0x3000},
      // Dark-listed: out of their family.
      {u".psp", 6, 0}, {u".mos", 6, 0}, {u".mid", 6, 0}, {u".aif", 6, 0}, {u".m4b", 6, 0},
      // No family, no card, a malformed or case-sensitive glob.
      {u".zip", 6, 0}, {u".c", 6, 0}, {u".bad", 6, 0}, {u".nothing", 6, 0},
  };
  for (const Row& r : rows) {
    const IdCard* c = cards.GetIdCard(r.Ext);
    // An unknown extension must still give a card and not null, so callers can read the fields
    // without a check.
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->FT, r.FT) << platform::ToUtf8(r.Ext);
    EXPECT_EQ(c->FF, r.FF) << platform::ToUtf8(r.Ext);
    // The short road has to agree with the card's own family, for unknown and dark-listed
    // extensions too.
    EXPECT_EQ(cards.GetFT(r.Ext), r.FT) << platform::ToUtf8(r.Ext);
  }
}

TEST_F(IdCardsTest, DecodersAndFlagsOfTheFixedKinds) {
  // With an empty globs file these values can come only from the cards built into the table.
  TIdCards cards(Sources(""));
  EXPECT_EQ(cards.GetIdCard(u".psd")->eCodecThumb, 6);
  EXPECT_EQ(cards.GetIdCard(u".nef")->eCodecThumb, 6);
  EXPECT_EQ(cards.GetIdCard(u".nef")->eCodecViewer, 6);
  EXPECT_EQ(cards.GetIdCard(u".mp3")->eCodecThumb, 12);
  EXPECT_EQ(cards.GetIdCard(u".mkv")->eCodecThumb, 13);
  EXPECT_EQ(cards.GetIdCard(u".jpg")->eCodecViewer, 7);
  EXPECT_TRUE(cards.GetIdCard(u".png")->Transparent);
  EXPECT_FALSE(cards.GetIdCard(u".jpg")->Transparent);
  // "-1" is a key of its own and not an extension: it has no dot, yet finds a card with format
  // 0x8000 instead of falling back to family 6.
  const IdCard* folder = cards.GetIdCard(u"-1");
  EXPECT_EQ(folder->FF, 0x8000);
  EXPECT_NE(folder->FT, 6);
  EXPECT_EQ(cards.GetIdCard(u".unknown")->FT, 6);
  EXPECT_EQ(cards.GetIdCard(u"")->FT, 6);
}

TEST_F(IdCardsTest, ExtensionsAndNamesInAnyCase) {
  TIdCards cards(Sources(""));
  EXPECT_EQ(cards.GetIdCard(u".JPG")->FF, 0x1001);
  EXPECT_EQ(cards.GetIdCard(u".Nef")->FF, 0x1014);
  // The last dot decides, so ".photo" is passed over and ".JPG" is looked up.
  EXPECT_EQ(cards.GetFT(u"holiday.photo.JPG"), 1);
  EXPECT_EQ(cards.GetFT(u"/music/song.flac"), 3);
  // The last dot here stands before the last slash and belongs to a folder, so the name counts as
  // having no extension.
  EXPECT_EQ(cards.GetFT(u"/music.dir/README"), 6);
  EXPECT_EQ(cards.GetFT(u"noextension"), 6);
  EXPECT_EQ(cards.GetFT(u".mp4"), 2);
}

TEST_F(IdCardsTest, DarkListsApplyToBuiltInCardsAndMimeWords) {
  TIdCardsSources s = Sources("50:text/plain:*.txt\n50:application/pdf:*.pdf\n");
  // The index is the family less one: family 1 is at 0 and family 5 at 4. Extensions are separated
  // by bars, and ".PNG" shows that case does not matter.
  s.DarkExt[0] = u".jpg|.PNG|";
  s.DarkExt[1] = u".mkv|";
  s.DarkExt[3] = u".txt|";
  s.DarkExt[4] = u".pdf|";
  TIdCards cards(s);
  EXPECT_EQ(cards.GetFT(u".jpg"), 6);
  EXPECT_EQ(cards.GetFT(u".png"), 6);
  EXPECT_EQ(cards.GetFT(u".mkv"), 6);
  EXPECT_EQ(cards.GetFT(u".txt"), 6);
  EXPECT_EQ(cards.GetFT(u".pdf"), 6);
  // .jpeg has the same format as .jpg but is not in the list; a dark list works by whole extension
  // and not by format.
  EXPECT_EQ(cards.GetFT(u".jpeg"), 1);
  // A family's dark list does not touch another family's card.
  EXPECT_EQ(cards.GetFT(u".mp3"), 3);
}

TEST_F(IdCardsTest, OverrideTextsValidPartialAndMalformed) {
  TIdCardsSources s = Sources("");
  s.ExtOverrides = {
      {u".jpg", u"FT=1;FF=0x1001;Transparent=1;Hash=13;Thumb=14;Viewer=13;Exif=0"},  // valid, every key
      {u".PNG", u"thumb=14"},                                                          // partial
      {u".new", u"FT=2; FF = 0x2abc ;"},                                               // a new card
      {u".gif", u"FT=1;Bogus=3"},                                                      // unknown key
      {u".bmp", u"FT=abc"},                                                            // bad number
      {u".tif", u"FF=0x10000"},                                                        // out of range
      {u".webp", u"FT"},                                                               // no "="
      {u".mkv", u""},                                                                  // empty
      {u"nodot", u"FT=1"},                                                             // bad name
  };
  TIdCards cards(s);
  const IdCard* jpg = cards.GetIdCard(u".jpg");
  // Hash and Viewer are both 13 while Thumb is 14, so the comparison would notice Thumb being
  // stored in either neighbour's place.
  EXPECT_EQ(*jpg, (IdCard{1, 0x1001, true, 13, 14, 13, 0}));
  const IdCard* png = cards.GetIdCard(u".png");
  EXPECT_EQ(png->eCodecThumb, 14);
  // Keys the text leaves out keep the built-in card's values.
  EXPECT_EQ(png->FF, 0x1002);
  EXPECT_TRUE(png->Transparent);
  const IdCard* added = cards.GetIdCard(u".new");
  // Spaces around keys and values and a closing semicolon are accepted.
  EXPECT_EQ(added->FT, 2);
  EXPECT_EQ(added->FF, 0x2ABC);
  // A new card has no built-in one beneath it, so keys left out come from the default card.
  EXPECT_EQ(added->eCodecThumb, TIdCards::DefaultCard().eCodecThumb);
  // A rejected text leaves the built-in card as it was. For .tif, 0x10000 is one above the largest
  // 16-bit value and would become 0 if it were cut to fit.
  EXPECT_EQ(cards.GetIdCard(u".gif")->FF, 0x1004);
  EXPECT_EQ(cards.GetIdCard(u".bmp")->FF, 0x1003);
  EXPECT_EQ(cards.GetIdCard(u".tif")->FF, 0x1005);
  EXPECT_EQ(cards.GetIdCard(u".webp")->FF, 0x1006);
  EXPECT_EQ(cards.GetIdCard(u".mkv")->FF, 0x2002);
  // The name without a dot is refused, not repaired by adding one.
  EXPECT_EQ(cards.GetFT(u".nodot"), 6);
  const std::string log = LogText();
  size_t n = 0;
  for (size_t p = log.find("Bad identity card ignored"); p != std::string::npos;
       p = log.find("Bad identity card ignored", p + 1))
    ++n;
  // One line each for .gif, .bmp, .tif, .webp, .mkv and nodot. The empty text of .mkv therefore
  // counts as malformed and not as "no change".
  EXPECT_EQ(n, 6u) << log;
  EXPECT_NE(log.find(".gif=FT=1;Bogus=3"), std::string::npos);
}

TEST_F(IdCardsTest, DestroyNodesLeavesTheDefaultCard) {
  TIdCards cards(Sources(""));
  EXPECT_GT(cards.Count(), 100u);
  // The default card and the folder's card are not among the counted nodes, so lookups go on
  // working on an emptied table.
  cards.DestroyNodes();
  EXPECT_EQ(cards.Count(), 0u);
  EXPECT_EQ(cards.GetFT(u".jpg"), 6);
  EXPECT_EQ(cards.GetIdCard(u"-1")->FF, 0x8000);
}

TEST_F(IdCardsTest, ArgumentlessConstructorTakesTheInstalledSources) {
  // Declared outside the block so that the table outlives the provider: the lookup below works
  // only if the sources were taken in while constructing.
  std::unique_ptr<TIdCards> cards;
  {
    ScopedIdCardsSourcesProvider provider([this] {
      TIdCardsSources s = Sources("");
      s.ExtOverrides = {{u".xyz", u"FT=3"}};
      return s;
    });
    cards = std::make_unique<TIdCards>();
  }
  EXPECT_EQ(cards->GetFT(u".xyz"), 3);
}

TEST_F(IdCardsTest, ManyReadersAtOnce) {
  TIdCards cards(Sources(kGlobs));
  std::vector<std::thread> threads;
  // The threads only count their misses, and the count is read after every join. Eight threads
  // with 20000 rounds of two lookups make 320000 reads without a lock on the test's side.
  std::atomic<int> wrong{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        if (cards.GetIdCard(u".jpg")->FF != 0x1001) ++wrong;
        if (cards.GetFT(u"a.MKV") != 2) ++wrong;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(IdCardsTest, CodecCardsNamesAndOverrides) {
  // Keys are codec ids written as decimal text; 27 is the H.264 id looked up below.
  TCodecIdCards codecs({
      {u"27", u"Name=H.264 / AVC;Quality=1.5;Class=7"},
      {u"999999", u"Name=Private"},
      {u"86017", u"Quality=high"},  // malformed: ignored
      {u"mp3", u"Name=x"},          // not a codec id: ignored
  });
  TCodecIdCards* const before = CodecIdCards;
  {
    // CodecName and the quality functions take no table argument and read the global one, so the
    // local table has to be installed first.
    ScopedCodecIdCards installed(&codecs);
    EXPECT_EQ(CodecName(AV_CODEC_ID_H264), u"H.264 / AVC");
    int32_t cls = 0;
    EXPECT_FLOAT_EQ(VideoCodecQuality(AV_CODEC_ID_H264, &cls), 1.5f);
    EXPECT_EQ(cls, 7);
    EXPECT_EQ(CodecName(999999), u"Private");
    // The card for 999999 sets only a name, so its weight is the neutral 1.0.
    EXPECT_FLOAT_EQ(AudioCodecQuality(999999), 1.0f);
    // No card name: the decoder library's own.
    EXPECT_EQ(CodecName(AV_CODEC_ID_FLAC), u"FLAC (Free Lossless Audio Codec)");
    // Id 0 and an id unknown to both the cards and the decoder library give an empty name, not an
    // error.
    EXPECT_EQ(CodecName(0), u"");
    EXPECT_EQ(CodecName(0x7FFFFFF0), u"");
    // A codec no override names keeps its built-in card: HEVC weighs 1.3, in the video class.
    cls = 0;
    EXPECT_FLOAT_EQ(VideoCodecQuality(AV_CODEC_ID_HEVC, &cls), 1.3f);
    EXPECT_EQ(cls, 1);
    // The malformed override of MP3 (86017) left its built-in card alone: 1.0 in the audio class.
    cls = 0;
    EXPECT_FLOAT_EQ(AudioCodecQuality(AV_CODEC_ID_MP3, &cls), 1.0f);
    EXPECT_EQ(cls, 2);
  }
  EXPECT_EQ(CodecIdCards, before);
  const std::string log = LogText();
  EXPECT_NE(log.find("86017=Quality=high"), std::string::npos) << log;
  EXPECT_NE(log.find("mp3=Name=x"), std::string::npos) << log;
}

TEST_F(IdCardsTest, QualityWeightsOrderBetterFormatsFirst) {
  // These compare pairs and not exact weights, so weights can be tuned as long as the order holds:
  // raw above JPEG, PNG above GIF.
  EXPECT_GT(ImageFormatQuality(0x1014), ImageFormatQuality(0x1001));
  EXPECT_GT(ImageFormatQuality(0x1002), ImageFormatQuality(0x1004));
  EXPECT_FLOAT_EQ(ImageFormatQuality(0x7777), 1.0f);
  EXPECT_GT(VideoCodecQuality(AV_CODEC_ID_HEVC), VideoCodecQuality(AV_CODEC_ID_MPEG2VIDEO));
  EXPECT_GT(AudioCodecQuality(AV_CODEC_ID_FLAC), AudioCodecQuality(AV_CODEC_ID_MP3));
  // The class pointer is optional; an unknown codec weighs 1.0, like an unknown image format.
  EXPECT_FLOAT_EQ(VideoCodecQuality(0x7FFFFFF0), 1.0f);
}

TEST(PerceivedTypesTest, EarlierFilesWinAndHigherWeightsWithinAFile) {
  ztest::TempDir dir;
  ztest::WriteFileBytes(dir.path() / "user", "10:video/x-mine:*.abc\n");
  // .abc has weight 90 here but only 10 in the earlier file, and the earlier file still wins.
  // Weight decides only between entries of one file, as for .png with 50 against 40.
  ztest::WriteFileBytes(dir.path() / "system", "90:image/png:*.abc\n50:image/png:*.png\n40:audio/x-png:*.png\n");
  const auto map = platform::LoadPerceivedTypes({platform::FromUtf8((dir.path() / "user").string()),
                                                 platform::FromUtf8((dir.path() / "missing").string()),
                                                 platform::FromUtf8((dir.path() / "system").string())});
  EXPECT_EQ(map.at(u".abc"), u"video");
  EXPECT_EQ(map.at(u".png"), u"image");
  // The "application/" prefix alone decides nothing: an office type counts as a document, while a
  // type without a family gives an empty word.
  EXPECT_EQ(platform::PerceivedTypeOfMime("application/vnd.oasis.opendocument.text"), u"document");
  EXPECT_EQ(platform::PerceivedTypeOfMime("application/octet-stream"), u"");
}

}  // namespace

namespace {

TEST_F(IdCardsTest, StoreOverridesReachTheProgramsTables) {
  {
    platform::Registry reg;
    // The store has to be filled before the tables below are made, since they take their overrides
    // while being constructed.
    ASSERT_TRUE(reg.OpenKey(u"\\" + GetRegistryKey() + u"\\IdCards\\Ext", true));
    reg.WriteString(u".xyz", u"FT=2;FF=0x2001");
    reg.WriteString(u".jpg", u"Thumb=oops");
    ASSERT_TRUE(reg.OpenKey(u"\\" + GetRegistryKey() + u"\\IdCards\\Codec", true));
    reg.WriteString(u"27", u"Name=AVC");
  }
  TIdCards cards;
  EXPECT_EQ(cards.GetFT(u".xyz"), 2);
  // "oops" is not a number, so the text is refused and logged, and the built-in 13 stays.
  EXPECT_EQ(cards.GetIdCard(u".jpg")->eCodecThumb, 13);
  EXPECT_NE(LogText().find(".jpg=Thumb=oops"), std::string::npos);
  // Before the settings are loaded, the dark lists' defaults hold.
  EXPECT_EQ(cards.GetFT(u".aif"), 6);
  TCodecIdCards codecs;
  ASSERT_NE(codecs.Find(27), nullptr);
  EXPECT_EQ(codecs.Find(27)->Name, u"AVC");
}

}  // namespace
