// The scanned item's own rules: keys, names, views, workability, quality, thumbnails.
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/StringPool.h"
#include "scan/ItemCache.h"
#include "settings/RegistrySettings.h"
#include "scan_fixture.h"

namespace {

using scantest::TWorld;

// Test literals, string concatenation and failure output use narrow UTF-8 text here, so the items'
// 16-bit strings pass through this before they are compared or printed.
std::string U8(const UnicodeString& s) { return platform::ToUtf8(s); }

// Covers identity: an item is keyed by the hash of its whole path, while folder and name are held
// separately and joined when asked for.
TEST(ScanItem, PathKeyAndTexts) {
  TWorld w(1);
  TScanItem* a = w.Add(u"/photos/2024", u"a.JPG", 1234, 5);
  EXPECT_EQ(a->GetPathFilename(), u"/photos/2024/a.JPG");
  uint8_t key[16];
  // The expected key is hashed from a literal path, so the check also fixes how folder and name
  // are joined: one slash, case kept.
  PathHash(u"/photos/2024/a.JPG", key);
  EXPECT_EQ(std::memcmp(key, a->Row.PathHash, 16), 0);
  // High 64 bits first.
  EXPECT_EQ(a->GetKeyHex(), IntToHex(a->GetKeyHigh(), 16) + IntToHex(a->GetKeyLow(), 16));
  // The argument sets the detail: 0 gives the bare path, 1 adds the size after a tab, 2 gives the
  // bracketed form with the hash.
  EXPECT_EQ(U8(a->ToLogText(0)), "/photos/2024/a.JPG");
  EXPECT_EQ(U8(a->ToLogText(1)), "/photos/2024/a.JPG\tSize=1234");
  EXPECT_EQ(U8(a->ToLogText(2)), "[Filename=\"/photos/2024/a.JPG\"\tHash=0x" + U8(a->GetKeyHex()) + "\tSize=1234]");
  // The extension comes back in lower case with its dot, although the stored name keeps .JPG.
  EXPECT_EQ(a->Extension(), u".jpg");
  // Names that differ only in case are two files.
  TScanItem* b = w.Add(u"/photos/2024", u"A.JPG", 1234, 5);
  EXPECT_NE(a->GetKeyHex(), b->GetKeyHex());
  // Folders and names are pooled.
  TScanItem* c = w.Add(u"/photos/2024", u"a.JPG", 1, 5);
  // Name is a pointer (a later test reads *i->Name), so equality here means one shared string and
  // not just equal text. The sizes differ to show that sharing doesn't depend on the rest of the
  // item.
  EXPECT_EQ(a->Folder, c->Folder);
  EXPECT_EQ(a->Name, c->Name);
  // With an empty name the path is the folder alone, without a trailing slash.
  TScanItem* none = w.Add(u"/only/folder", u"", 0);
  EXPECT_EQ(none->GetPathFilename(), u"/only/folder");
}

// The order of paths without building them: as the whole paths compare, also where a folder is
// a prefix of another folder or of a name.
TEST(ScanItem, PathOrderAsWholePaths) {
  TWorld w(1);
  // Characters below the slash are the hard cases. "/a-b/c" sorts before "/a/b" because '-' (0x2D)
  // is less than '/' (0x2F), yet comparing folders first would put "/a" before "/a-b". The pairs
  // "/a"+"b" and "/a/b"+"" build the same path, so neither may be less. The last entries cover
  // characters outside ASCII and a surrogate pair.
  const std::vector<std::pair<UnicodeString, UnicodeString>> items = {
      {u"/a", u"b"},  {u"/a", u"b-c"},   {u"/a/b", u"c"}, {u"/a-b", u"c"}, {u"/a", u""},  {u"/a", u"a"},
      {u"/ab", u""},  {u"/a/b", u""},    {u"/a", u"bc"},  {u"/a/b/c", u"d"}, {u"/a", u"B"}, {u"", u"x"},
      {u"/a.b", u"c"}, {u"/a", u"b/"},  {u"/a", u"\u00e9"}, {u"/a", u"\u0100"}, {u"/a", u"\U0001F600"},
      {u"/a", u"\uFFFD"}, {u"/\u00e9", u"z"},
  };
  std::vector<TScanItem*> made;
  for (const auto& [folder, name] : items) made.push_back(w.Add(folder, name, 1));
  // Both orders of each pair are tried, and each item against itself, so a comparison that answers
  // true for equal paths fails.
  for (TScanItem* a : made)
    for (TScanItem* b : made) {
      const UnicodeString pa = a->GetPathFilename(), pb = b->GetPathFilename();
      EXPECT_EQ(TScanItem::PathLess(*a, *b), pa < pb) << U8(pa) << " vs " << U8(pb);
      // The keys start empty for each pair because the call appends. Vectors compare byte by byte,
      // so the high byte of a character has to come first: written low byte first, U+0100 (00 01)
      // would sort before U+00E9 (E9 00).
      std::vector<uint8_t> ka, kb;
      a->AppendPathOrderKey(ka);
      b->AppendPathOrderKey(kb);
      EXPECT_EQ(ka < kb, pa < pb) << U8(pa) << " vs " << U8(pb);
    }
}

TEST(ScanItem, NameKeysOnlyWithTextCriteria) {
  // The flags are set before CalculateConstants, and the criteria are complete before the world
  // that uses them is built.
  sCriteria c;
  c.SetAllOff();
  c.SameFilename = 1;
  c.CalculateConstants();
  TWorld w(0, c);
  TScanItem* i = w.Add(u"/My Music/Old Ones", u"Hello World.Tar.GZ", 3);
  ASSERT_TRUE(i->NameKeys);
  // The four keys are name, name without extension, extension and folder, in lower case with
  // spaces removed. Only the last dot splits, so "Hello World.Tar.GZ" gives "helloworld.tar" and
  // ".gz".
  EXPECT_EQ((*i->NameKeys)[0], u"helloworld.tar.gz");
  EXPECT_EQ((*i->NameKeys)[1], u"helloworld.tar");
  EXPECT_EQ((*i->NameKeys)[2], u".gz");
  EXPECT_EQ((*i->NameKeys)[3], u"/mymusic/oldones");
  // A rename has to rebuild the keys too, or matching would go on with the old name. The name
  // itself keeps its case and space.
  i->SetFilename(u"Other Name.TXT");
  EXPECT_EQ((*i->NameKeys)[1], u"othername");
  EXPECT_EQ(*i->Name, u"Other Name.TXT");

  // With every criterion off the keys are not built at all, so code that reads NameKeys must test
  // it first.
  sCriteria none;
  none.SetAllOff();
  none.CalculateConstants();
  TWorld w2(0, none);
  EXPECT_FALSE(w2.Add(u"/x", u"y", 1)->NameKeys);
}

TEST(ScanItem, DatesAndLinks) {
  sScanParams p;
  // Type 0 selects the creation time: the three dates differ, and ComparedDate has to come out as
  // 111.
  p.ItemDateType = 0;
  TWorld w(0, {}, p);
  sFindData d;
  d.Attributes = 0x400;
  d.CreationTime = scantest::Ft(111);
  d.LastAccessTime = scantest::Ft(222);
  d.LastWriteTime = scantest::Ft(333);
  // A non-zero high half shows that both halves are joined: 1 x 4294967296 + 2 = 4294967298 bytes.
  d.SizeHigh = 1;
  d.SizeLow = 2;
  d.FileName = u"link";
  sFoundFile f;
  f.Folder = u"/l";
  f.FindData = &d;
  f.LinkTargetSize = 77;
  f.LinkTargetPath = u"/target";
  // Built directly from the found file, so that the constructor has to carry over the link's
  // target size and path.
  TScanItem item(w.Device, f);
  EXPECT_EQ(item.Size, (uint64_t(1) << 32) + 2);
  EXPECT_EQ(item.LastWrite, 333u);
  EXPECT_EQ(item.ComparedDate, 111u);
  ASSERT_TRUE(item.HasLinkTarget());
  EXPECT_EQ(item.LinkTarget->Size, 77u);
  EXPECT_EQ(item.LinkTarget->Path, u"/target");
  // Marking replaces the earlier target. As the new path doesn't exist, the item's size drops from
  // 4294967298 to 0, while the 0x400 attribute bit stays set.
  item.MarkAsLink(u"/does/not/exist");
  EXPECT_EQ(item.Size, 0u);
  EXPECT_EQ(item.LinkTarget->Path, u"/does/not/exist");
  EXPECT_TRUE(item.Attributes & 0x400);
  EXPECT_FALSE(item.IsSystemFile());
}

TEST(ScanItem, WorkableByStatusAndMode) {
  // status: mode 0, mode 1, mode 2
  const bool table[5][3] = {{true, true, true}, {true, false, true}, {true, false, false},
                            {false, false, false}, {false, false, false}};
  for (int mode = 0; mode < 3; ++mode) {
    sCriteria c;
    c.Mode = mode;
    TWorld w(1, c);
    TScanItem* i = w.Add(u"/a", u"b.jpg", 1);
    // Nothing has set a row status yet, and such an item is workable in each of the three modes.
    EXPECT_TRUE(i->IsWorkable()) << "no row";
    for (int s = 0; s < 5; ++s) {
      i->Row.RowStatus = uint8_t(s);
      EXPECT_EQ(i->IsWorkable(), table[s][mode]) << "status " << s << " mode " << mode;
    }
    // A status outside the table counts as not workable, so an unknown value leads to refusal and
    // not to work.
    i->Row.RowStatus = 9;
    EXPECT_FALSE(i->IsWorkable());
  }
}

// Two rules meet in CreateView(true). The size picks the percentage: 100 below the first
// threshold, p1 from there, p2 from the second. Then the extension rules may raise it to 100. Both
// thresholds are inclusive, as 5000000 and 50000000 show.
TEST(ScanItem, ChecksumPercentRule) {
  struct Case {
    uint64_t size;
    int32_t p1, t1, p2, t2;
    // The first character sets the meaning: '-' excludes the listed extensions from partial
    // reading, '+' admits only those, and anything else, also an empty text, gives 100. The
    // extension is searched as plain text in the list, which is why ".tif" is found inside
    // "+.tiff|".
    const char16_t* rules;
    const char16_t* name;
    uint8_t percent;
  } cases[] = {
      {4999999, 5, 5000000, 1, 50000000, u"-", u"a.bin", 100},    // below T1
      {5000000, 5, 5000000, 1, 50000000, u"-", u"a.bin", 5},      // at T1
      {49999999, 5, 5000000, 1, 50000000, u"-", u"a.bin", 5},     // below T2
      {50000000, 5, 5000000, 1, 50000000, u"-", u"a.bin", 1},     // at T2
      {50000000, 5, 5000000, 100, 50000000, u"-", u"a.bin", 100}, // coverage 100
      {6000000, 100, 5000000, 1, 50000000, u"-", u"a.bin", 100},
      {6000000, 5, 5000000, 1, 50000000, u"-.mp3|", u"a.MP3", 100},  // excluded
      {6000000, 5, 5000000, 1, 50000000, u"-.mp3|", u"a.bin", 5},
      {6000000, 5, 5000000, 1, 50000000, u"+.jpg|", u"a.jpg", 5},    // included
      {6000000, 5, 5000000, 1, 50000000, u"+.jpg|", u"a.png", 100},
      {6000000, 5, 5000000, 1, 50000000, u"+.tiff|", u"a.tif", 5},   // a substring counts
      {6000000, 5, 5000000, 1, 50000000, u"+.tiff|", u"noext", 100}, // no extension: never listed
      {6000000, 5, 5000000, 1, 50000000, u"-.tiff|", u"noext", 5},
      {6000000, 5, 5000000, 1, 50000000, u"", u"a.bin", 100},
      {6000000, 5, 5000000, 1, 50000000, u"*.bin", u"a.bin", 100},
  };
  for (const Case& k : cases) {
    TWorld w(0);
    // The limits go to the pool before the view is created, since the percentage is worked out in
    // CreateView.
    w.Pool->Coverage100_1 = k.p1;
    w.Pool->FileSizeThreshold_1 = k.t1;
    w.Pool->Coverage100_2 = k.p2;
    w.Pool->FileSizeThreshold_2 = k.t2;
    w.Pool->ExtensionRules = k.rules;
    TScanItem* i = w.Add(u"/f", k.name, k.size);
    i->CreateView(true);
    EXPECT_EQ(i->View->ChecksumPercent, k.percent) << k.size << " " << U8(k.rules) << " " << U8(k.name);
    // A second call on the same item starts the view over: a 5 left from the first call would fail
    // here. Without the partial rule the percentage is 100 whatever the size.
    i->CreateView(false);
    EXPECT_EQ(i->View->ChecksumPercent, 100);
    EXPECT_EQ(i->View->HighlightSubGroup, 0x7FFF);
    EXPECT_EQ(i->View->SameContentIndex, 0x7FFF);
  }
}

TEST(ScanItem, ViewStatusAndHiding) {
  TWorld w(0);
  TScanItem* i = w.Add(u"/f", u"x", 1);
  i->MarkRemoved();  // no view: nothing happens
  EXPECT_FALSE(i->View);
  IdCard own;
  own.eCodecThumb = CODEC_OWNTHUMB;
  // The card is attached before the view is made because the thumbnail state is taken from it at
  // that moment.
  i->Card = &own;
  i->CreateView(false);
  EXPECT_EQ(i->View->ThumbnailState, 3);
  i->MarkRemoved();
  EXPECT_EQ(i->View->Status, 3);
  EXPECT_FALSE(i->View->IsHidden());
  // A removed item is hidden through this global switch alone. It is turned off again below, so
  // that the Hidden flag is the only possible reason in the last check.
  AutoHideEmptyGroups = true;
  EXPECT_TRUE(i->View->IsHidden());
  AutoHideEmptyGroups = false;
  i->View->Hidden = 1;
  EXPECT_TRUE(i->View->IsHidden());
}

// Quality is a rate whose meaning depends on the pool's kind: bits per second for kinds 2 and 3,
// bytes per megapixel for kind 1, a fixed 10000 for kind 0. A missing duration or dimension gives
// 0 instead of a division by zero.
TEST(ScanItem, QualityByPool) {
  struct Case {
    int8_t kind;
    uint64_t size;
    // Bitrate is in bits per second, duration in milliseconds. A known bitrate is taken as it is;
    // otherwise it is derived, as in 999 bytes over 1000 ms x 8 = 7992.
    uint32_t bitrate, duration;
    // 2000 x 1500 is 3 megapixels, so 3000000 bytes give 1000000.
    uint16_t w, h;
    uint64_t quality;
  } cases[] = {
      {3, 1000, 128000, 0, 0, 0, 128000},
      {3, 1000000, 0, 8000, 0, 0, 1000000},  // 125000 bytes/s x 8
      {3, 1000, 0, 0, 0, 0, 0},
      {2, 999, 0, 1000, 0, 0, 7992},
      {1, 3000000, 0, 0, 2000, 1500, 1000000},
      {1, 3000000, 0, 0, 0, 1500, 0},
      {1, 100, 0, 0, 40000, 40000, 0},  // 1.6e9 pixels: 0.0625 bytes per megapixel, truncated
      {0, 5, 0, 0, 0, 0, 10000},
  };
  for (const Case& k : cases) {
    TWorld w(k.kind);
    TScanItem* i = w.Add(u"/q", u"f", k.size);
    i->Row.MediaBitrate = k.bitrate;
    i->Row.MediaDuration = k.duration;
    i->Row.MediaWidth = k.w;
    i->Row.MediaHeight = k.h;
    EXPECT_EQ(i->GetQuality(), k.quality) << int(k.kind) << " " << k.size;
  }
}

TEST(ScanItem, ThumbnailPermission) {
  IdCard photo, song, text;
  photo.FT = FT_IMAGE;
  song.FT = FT_AUDIO;
  text.FT = FT_TEXT;
  // Saves the two global settings on construction and puts them back on any exit from the test, so
  // later tests see the values they started with.
  struct Restore {
    int32_t photo = RegistrySettings.ThumbCachePhoto, audio = RegistrySettings.ThumbCacheAudio;
    ~Restore() { RegistrySettings.ThumbCachePhoto = photo, RegistrySettings.ThumbCacheAudio = audio; }
  } restore;
  for (bool network : {false, true}) {
    TWorld w(1, {}, {}, network);
    TScanItem* i = w.Add(u"/t", u"a.jpg", 1);
    i->Card = &photo;
    RegistrySettings.ThumbCachePhoto = 2;
    // Value 2 allows photo thumbnails on a network device but not on a local one; 3 allows both
    // and 1 neither.
    EXPECT_EQ(i->CanShowThumbnail(), network);
    RegistrySettings.ThumbCachePhoto = 3;
    EXPECT_TRUE(i->CanShowThumbnail());
    RegistrySettings.ThumbCachePhoto = 1;
    EXPECT_FALSE(i->CanShowThumbnail());
    // The photo setting goes back to 2, which would allow a thumbnail in the network round. The
    // refusal that follows therefore has to come from the audio setting.
    RegistrySettings.ThumbCachePhoto = 2;
    i->Card = &song;
    RegistrySettings.ThumbCacheAudio = 0;
    EXPECT_FALSE(i->CanShowThumbnail());
    RegistrySettings.ThumbCacheAudio = 2;
    // Both settings are now 2, so on the network it is the text type itself that is refused.
    i->Card = &text;
    EXPECT_FALSE(i->CanShowThumbnail());
  }
}

TEST(ScanItem, ChecksumsNeedARow) {
  TWorld w(0);
  TScanItem* i = w.Add(u"/c", u"f", 1);
  // The done flags are set first without a row, to show that they don't count by themselves.
  i->Row.Checksum4KDone = i->Row.ChecksumFullDone = 1;
  EXPECT_FALSE(i->HasChecksum(1));
  // A non-zero RowIdent makes the same flags count. Kind 12 also needs the 4K flag, as clearing it
  // below shows, and kinds 3 and 4 stay false because nothing set them.
  i->RowIdent = 608;
  EXPECT_TRUE(i->HasChecksum(1));
  EXPECT_TRUE(i->HasChecksum(12));
  EXPECT_FALSE(i->HasChecksum(3));
  EXPECT_FALSE(i->HasChecksum(4));
  i->Row.Checksum4KDone = 0;
  EXPECT_FALSE(i->HasChecksum(12));
  i->RowIdent = 0;
}

TEST(ItemCacheFolder, TwoLevelsFromTheKeyText) {
  const UnicodeString key = u"0123456789ABCDEF0123456789ABCDEF";
  const UnicodeString f = CacheFolderOf(FT_IMAGE, key);
  // The last 31 characters are the fixed part; what precedes them depends on the machine. The
  // first level is the key's first two characters, the second is 16 characters starting at the
  // key's second one, so the '1' appears in both.
  EXPECT_EQ(f.substr(f.size() - 31), u"THUMB/Image/01/123456789ABCDEF0");
  EXPECT_NE(CacheFolderOf(FT_VIDEO, key).find(u"/THUMB/Video/01/"), UnicodeString::npos);
  EXPECT_NE(CacheFolderOf(FT_AUDIO, key).find(u"/THUMB/Audio/01/"), UnicodeString::npos);
  EXPECT_EQ(CacheFolderOf(FT_TEXT, key), u"");
  // This key has the full 32 characters, so it is refused for its content: dots and slashes must
  // not become part of a folder path. Lower-case digits are refused as well, and the answer is an
  // empty text.
  EXPECT_EQ(CacheFolderOf(FT_IMAGE, u"../../0123456789ABCDEF0123456789"), u"");
  EXPECT_EQ(CacheFolderOf(FT_IMAGE, u"0123456789abcdef0123456789ABCDEF"), u"");
}

}  // namespace
