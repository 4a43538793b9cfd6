// The information panel of the results grid: which item it shows, its metadata read once on the
// metadata thread, and the panel the grid factory makes from the reference grid.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <condition_variable>
#include <mutex>

#include "foundation/Lang.h"
#include "pools/RetrieveInfo.h"
#include "results/ExifStringGrid.h"
#include "results/ScanGridFactory.h"
#include "results/ScanGridThreads.h"
#include "scan/ScanTabUi.h"
#include "settings/RegistrySettings.h"
#include "tests/results/media_fixture.h"

using namespace gridtest;

namespace {

class InfoTest : public MediaGridTest {
 protected:
  // A photo with camera, exposure and GPS written by exiftool.
  fs::path Photo(const std::string& name, const std::string& gps) {
    fs::path p = Jpeg(name, 600, 400, 0x808080);
    Exif(p, "-Make=Canon -Model='EOS 5D' -ISO=400 -ExposureTime=1/250 -FNumber=2.8 " + gps);
    return p;
  }
  bool WaitShown(int shows) {
    return platform::PumpMessagesUntil([&] { return tab.exifShows >= shows; }, 20000);
  }
  // A left click on the item's cell, as the user makes it.
  void Click(TScanDrawGrid* g, TScanItem* item) {
    for (int k = 0; k < 2; ++k) {
      std::unique_ptr<ui::TBitmap> b(ui::RenderToBitmap(g));
      ui::Application->ProcessMessages();
    }
    const uint64_t cell = g->FindItemCell(item);
    const ui::TRect r = g->CellRect(CellCol(cell), CellRow(cell));
    g->GridMouseDown(ui::mbLeft, (r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
    g->GridMouseUp();
  }
  UnicodeString Value(const UnicodeString& label) {
    for (size_t i = 0; i < tab.exifLabels.size(); ++i)
      if (tab.exifLabels[i] == label) return tab.exifValues[i];
    return u"<none>";
  }
};

TEST_F(InfoTest, TheOnlySelectedItemIsShownOnceItsMetadataIsRead) {
  MakeGrid();
  TScanItem* a = Item(1, Photo("a.jpg", "-GPSLatitude=48.5 -GPSLatitudeRef=N -GPSLongitude=2.25 -GPSLongitudeRef=W"));
  TScanItem* b = Item(1, Photo("b.jpg", "-GPSLatitude=0 -GPSLongitude=0"));
  Show({{1, {a, b}}});
  // Two selected: hidden, nothing read.
  grid->SelectItem(a, false);
  grid->SelectItem(b, true);
  const int hides = tab.exifHides;
  grid->ShowItemInfo(nullptr);
  EXPECT_EQ(tab.exifHides, hides + 1);
  EXPECT_EQ(a->View->MediaInfo, nullptr);
  // One selected: nothing until the thread answers, then its rows.
  Click(grid.get(), a);
  ASSERT_EQ(grid->Selection.size(), 1u);
  EXPECT_EQ(tab.exifShows, 0);
  ASSERT_TRUE(WaitShown(1));
  ASSERT_NE(a->View->MediaInfo, nullptr);
  EXPECT_EQ(Value(LangText(15905)), u"EOS 5D");
  EXPECT_EQ(Value(LangText(15903)), u"400");
  EXPECT_EQ(Value(LangText(15904)), u"1/250 s");
  EXPECT_EQ(tab.gps, u"48.5,-2.25");
  // Shown again from the record kept on the item: no second read.
  const TMediaInfo* kept = a->View->MediaInfo.get();
  grid->ShowItemInfo(nullptr);
  EXPECT_EQ(tab.exifShows, 2);
  EXPECT_EQ(a->View->MediaInfo.get(), kept);
  // At 0/0 the photo has no GPS row.
  Click(grid.get(), b);
  ASSERT_TRUE(WaitShown(3));
  EXPECT_EQ(tab.gps, u"");
  EXPECT_EQ(Value(LangText(15905)), u"EOS 5D");
  // A removed item hides the panel.
  b->View->Status = 3;
  const int before = tab.exifHides;
  grid->ShowItemInfo(nullptr);
  EXPECT_EQ(tab.exifHides, before + 1);
}

TEST_F(InfoTest, WithTheOptionOffNothingIsAskedOrHidden) {
  host->Exif = false;
  MakeGrid();
  TScanItem* a = Item(1, Photo("a.jpg", ""));
  Show({{1, {a}}});
  Click(grid.get(), a);
  const int hides = tab.exifHides;
  grid->ShowItemInfo(nullptr);
  grid->ShowItemInfo(a);
  platform::PumpMessagesFor(300);
  EXPECT_EQ(tab.exifHides, hides);
  EXPECT_EQ(tab.exifShows, 0);
  EXPECT_EQ(a->View->PendingMediaInfo.load(), nullptr);
  EXPECT_EQ(a->View->MediaInfo, nullptr);
}

TEST_F(InfoTest, AThirdRequestWhileOneRunsAndOneWaitsIsRefused) {
  MakeGrid();
  TScanItem* a = Item(1, Photo("a.jpg", ""));
  TScanItem* b = Item(1, Photo("b.jpg", ""));
  TScanItem* c = Item(1, Photo("c.jpg", ""));
  Show({{1, {a, b, c}}});
  std::mutex m;
  std::condition_variable cv;
  bool go = false;
  std::atomic<int> serving{0};
  // The worker calls the hooks below until the grid is gone: it goes before their captures.
  struct sEndGrid {
    std::unique_ptr<TScanDrawGrid>& Grid;
    ~sEndGrid() { Grid.reset(); }
  } endGrid{grid};
  TStackExtractSGExifTh* th = grid->ExifThread();
  th->BeforeServe = [&](TScanItem*) {
    serving.fetch_add(1);
    std::unique_lock<std::mutex> g(m);
    cv.wait_for(g, std::chrono::seconds(20), [&] { return go; });
  };
  EXPECT_EQ(th->Request(a, grid->Handle()), 0);
  ASSERT_TRUE(platform::PumpMessagesUntil([&] { return serving.load() == 1; }, 10000));
  EXPECT_EQ(th->Request(b, grid->Handle()), 0);
  EXPECT_EQ(th->Request(c, grid->Handle()), 1);
  {
    std::lock_guard<std::mutex> g(m);
    go = true;
  }
  cv.notify_all();
  // The grid shows each answer as it comes, whatever the selection.
  ASSERT_TRUE(WaitShown(2));
  EXPECT_NE(a->View->MediaInfo, nullptr);
  EXPECT_NE(b->View->MediaInfo, nullptr);
  EXPECT_EQ(c->View->MediaInfo, nullptr);
  // Asked again later, the third is read.
  Click(grid.get(), c);
  ASSERT_TRUE(WaitShown(3));
  EXPECT_NE(c->View->MediaInfo, nullptr);
}

// Rows of a video in the video pool and in an any-file search, and of tagged audio, from files
// ffmpeg writes; read through the metadata thread like a click on them.
TEST_F(InfoTest, RowsOfVideosAndAudioFromFixtures) {
  const TRetrieveInfoFn savedImage = RetrieveImageInfoHook, savedVideo = RetrieveVideoInfoHook;
  InstallMediaInfoReaders();
  struct sRestore {
    TRetrieveInfoFn Image, Video;
    ~sRestore() {
      RetrieveImageInfoHook = Image;
      RetrieveVideoInfoHook = Video;
    }
  } restore{savedImage, savedVideo};
  MakeGrid();
  // The grid's threads end before the readers are put back.
  struct sEndGrid {
    std::unique_ptr<TScanDrawGrid>& Grid;
    ~sEndGrid() { Grid.reset(); }
  } endGrid{grid};
  fs::path clip = dir / "clip.mp4";
  ASSERT_EQ(Shell("ffmpeg -nostdin -y -f lavfi -i testsrc=s=320x240:d=2:r=25 -f lavfi -i sine=d=2:r=44100 "
                  "-ac 2 -c:v libx264 -pix_fmt yuv420p -c:a aac -metadata title=Harbour " + clip.string()),
            0);
  fs::path song = dir / "song.mp3";
  ASSERT_EQ(Shell("ffmpeg -nostdin -y -f lavfi -i sine=d=2:r=44100 -ac 2 -id3v2_version 3 -metadata title=Tide "
                  "-metadata artist=Gulls -metadata album=Shore -metadata track=7 -metadata date=2019 " +
                  song.string()),
            0);
  TScanItem* inVideoPool = Item(2, clip);
  TScanItem* anyFile = Item(0, clip);
  TScanItem* audio = Item(3, song);
  Show({{2, {inVideoPool}}, {0, {anyFile}}, {3, {audio}}});
  auto rowsOf = [&](TScanItem* i) {
    const int before = tab.exifShows;
    grid->ShowItemInfo(i);
    EXPECT_TRUE(WaitShown(before + 1));
    std::map<UnicodeString, UnicodeString> rows;
    for (size_t k = 0; k < tab.exifLabels.size(); ++k) rows[tab.exifLabels[k]] = tab.exifValues[k];
    return rows;
  };
  auto video = rowsOf(inVideoPool);
  EXPECT_EQ(video[LangText(15910)], u"Harbour");
  EXPECT_EQ(video[LangText(15913)], u"25.0000 fps");
  EXPECT_EQ(video[LangText(15914)], u"2");
  EXPECT_TRUE(video.count(LangText(15919))) << "codec";
  EXPECT_FALSE(video.count(LangText(15900))) << "no dimensions in the video pool";
  auto plain = rowsOf(anyFile);
  EXPECT_EQ(plain[LangText(15900)], u"320x240");
  EXPECT_EQ(plain[LangText(15911)], u"00:02");
  EXPECT_FALSE(plain.count(LangText(15919))) << "no codec in an any-file search";
  auto tags = rowsOf(audio);
  EXPECT_EQ(tags[LangText(15910)], u"Tide");
  EXPECT_EQ(tags[LangText(15908)], u"Gulls");
  EXPECT_EQ(tags[LangText(15909)], u"Shore");
  EXPECT_EQ(tags[LangText(15907)], u"7");
  EXPECT_EQ(tags[LangText(15918)], u"2019");
  EXPECT_EQ(tags[LangText(15915)], u"44100 Hz");
  EXPECT_EQ(tags[LangText(15914)], u"2");
}

// The factory's panel: the reference grid's properties, fitted columns, the map address of the
// settings, and the rows the grid hands it through the search's tab.
TEST_F(InfoTest, FactoryPanelTakesTheReferenceAndTheRows) {
  MakeGrid();
  ui::TForm templates(nullptr);
  auto* ref = new TExifStringGrid(&templates);
  ref->SetName(u"sgExifRef");
  ref->SetColCount(2);
  ref->SetRowCount(2);
  ref->SetFixedCols(0);
  ref->SetFixedRows(1);
  ref->SetDefaultRowHeight(18);
  ref->SetColWidths(0, 86);
  ref->SetColWidths(1, 28);
  ref->SetWidth(200);
  ref->SetVisible(false);
  const UnicodeString savedAddress = RegistrySettings.MapAddress;
  RegistrySettings.MapAddress = u"https://maps.example.org/?ll={lat},{lon}";
  TScanGridFactory factory;
  TScan* search = world->Search.get();
  search->TabUi = std::make_unique<sScanTabUi>();
  search->TabUi->sgExif = factory.CreateExifGrid(search, panel, &templates);
  auto* exif = dynamic_cast<TExifStringGrid*>(search->TabUi->sgExif);
  ASSERT_NE(exif, nullptr);
  EXPECT_EQ(exif->DefaultRowHeight(), 18);
  EXPECT_EQ(exif->ColWidths(0), 86);
  EXPECT_TRUE(exif->ColumnsFitted());
  EXPECT_EQ(exif->ColWidths(0) + exif->ColWidths(1), exif->ClientWidth() - 1);
  EXPECT_FALSE(exif->Visible());

  // The factory's results grid reaches that panel.
  std::unique_ptr<TScanDrawGrid> g(dynamic_cast<TScanDrawGrid*>(factory.CreateResultsGrid(search, panel, &templates)));
  ASSERT_NE(g, nullptr);
  TScanItem* a = Item(1, Photo("a.jpg", "-GPSLatitude=10.5 -GPSLatitudeRef=S -GPSLongitude=20 -GPSLongitudeRef=E"));
  auto u = NewGroups(1, {world->Group(1, {a})});
  g->ApplyGroupUpdate(*u);
  form->Show();
  Click(g.get(), a);
  ASSERT_TRUE(platform::PumpMessagesUntil([&] { return exif->Visible(); }, 20000));
  EXPECT_EQ(exif->MapLink(), u"https://maps.example.org/?ll=-10.5,20");
  bool model = false;
  for (int r = 0; r < exif->RowCount(); ++r) model = model || exif->Cells(1, r) == u"EOS 5D";
  EXPECT_TRUE(model);
  // A selection of two hides it again.
  TScanItem* b = Item(1, Photo("b.jpg", ""));
  auto u2 = NewGroups(1, {world->Group(1, {b})});
  g->ApplyGroupUpdate(*u2);
  g->SelectItem(b, true);
  g->ShowItemInfo(nullptr);
  EXPECT_FALSE(exif->Visible());
  g.reset();
  RegistrySettings.MapAddress = savedAddress;
}

}  // namespace
