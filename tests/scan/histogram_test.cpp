// The extension histograms of the statistics pages: tally, bars with the rest, labels and
// hints, the palette walk, the text copy, reuse of bars, and the page handlers.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QRect>

#include <sstream>

#include "foundation/ThemesKeys.h"
#include "scan/ExtHistogram.h"
#include "scan/GroupItems.h"
#include "scan/ScanItem.h"
#include "tests/scan/tab_fixture.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/Menus.h"
#include "ui/StdCtrls.h"

using namespace scantest;

namespace {

using Files = std::vector<std::pair<UnicodeString, uint64_t>>;

class HistogramTest : public TabTest {
 protected:
  void SetUp() override {
    TabTest::SetUp();
    saved_ = ThemeValues.StatsHistoColors();
    const ui::TColor colours[6] = {0x0000A1, 0x0000B2, 0x0000C3, 0x0000D4, 0x0000E5, 0x0000F6};
    ThemeValues.ColorStatsHistoA = colours[0];
    ThemeValues.ColorStatsHistoB = colours[1];
    ThemeValues.ColorStatsHistoC = colours[2];
    ThemeValues.ColorStatsHistoD = colours[3];
    ThemeValues.ColorStatsHistoE = colours[4];
    ThemeValues.ColorStatsHistoF = colours[5];
  }
  void TearDown() override {
    ThemeValues.ColorStatsHistoA = saved_[0];
    ThemeValues.ColorStatsHistoB = saved_[1];
    ThemeValues.ColorStatsHistoC = saved_[2];
    ThemeValues.ColorStatsHistoD = saved_[3];
    ThemeValues.ColorStatsHistoE = saved_[4];
    ThemeValues.ColorStatsHistoF = saved_[5];
    groups_.clear();
    TabTest::TearDown();
  }
  // A search in mode 0 with the files; its first histogram made on its page.
  TExtHistogram& FilesHistogram(TScan*& s, const Files& files) {
    s = BuiltWith(Mode(0), sScanParams{}, {}, files);
    s->TabUi->pcStats->SetActivePage(s->TabUi->Histo[0].Page);
    return *s->Histograms[0];
  }
  // `count` files of extension k + 1 for k in 0..n-1 ("a.E0" gets 1 file, "a.E1" 2, ...).
  static Files Spread(int32_t n) {
    Files f;
    for (int32_t k = 0; k < n; ++k)
      for (int32_t j = 0; j <= k; ++j) f.emplace_back(u"f" + IntToStr(j) + u".e" + IntToStr(k), 10);
    return f;
  }
  ui::TShape* BarRef() { return Ref<ui::TShape>(u"sHistoRef"); }
  ui::TLabel* ValueRef() { return Ref<ui::TLabel>(u"lHistoValRef"); }
  std::array<ui::TColor, 6> saved_{};
  std::vector<std::unique_ptr<TGroupItems>> groups_;
};

}  // namespace

TEST_F(HistogramTest, NoItemsDrawNothing) {
  TScan* s = nullptr;
  TExtHistogram& h = FilesHistogram(s, {});
  EXPECT_EQ(h.BarCount(), 0u);
  EXPECT_EQ(h.EntryCount(), 0);
  EXPECT_EQ(h.AsText(), u"");
  // Nothing but the title in the scroll box.
  EXPECT_EQ(s->TabUi->Histo[0].Box->ControlCount(), 1);
}

TEST_F(HistogramTest, FiftyExtensionsOrFewerGetOneBarEach) {
  for (int32_t n : {1, 49, 50}) {
    TScan* s = nullptr;
    TExtHistogram& h = FilesHistogram(s, Spread(n));
    ASSERT_EQ(h.BarCount(), size_t(n)) << n;
    EXPECT_EQ(h.ExtensionLabel(0)->Caption(), u"E" + IntToStr(n - 1));
    EXPECT_NE(h.ExtensionLabel(size_t(n - 1))->Caption(), u"\u03A3");
    list_->CloseAll();
  }
}

TEST_F(HistogramTest, SixtyExtensionsGetARestBarScaledWithTheRest) {
  TScan* s = nullptr;
  TExtHistogram& h = FilesHistogram(s, Spread(60));
  s->TabUi->Histo[0].ByCount->Click();
  // 60 extensions with 1 to 60 files: bars for 60 down to 11, then the rest 1 + ... + 10 = 55.
  ASSERT_EQ(h.BarCount(), 51u);
  EXPECT_EQ(h.EntryCount(), 60);
  EXPECT_EQ(h.LargestAmount(), 60);
  EXPECT_EQ(h.Total(), 1830);
  EXPECT_EQ(h.ExtensionLabel(0)->Caption(), u"E59");
  EXPECT_EQ(h.ValueLabel(0)->Caption(), u"60");
  EXPECT_EQ(h.ExtensionLabel(49)->Caption(), u"E10");
  EXPECT_EQ(h.ValueLabel(49)->Caption(), u"11");
  EXPECT_EQ(h.ExtensionLabel(50)->Caption(), u"\u03A3");
  EXPECT_EQ(h.ValueLabel(50)->Caption(), u"55");
  // Heights against the larger of the largest amount (60) and the rest (55), bottoms aligned.
  ui::TShape* r = BarRef();
  EXPECT_EQ(h.Bar(0)->Height(), r->Height());
  EXPECT_EQ(h.Bar(49)->Height(), int(11.0 / 60.0 * r->Height()));
  EXPECT_EQ(h.Bar(50)->Height(), int(55.0 / 60.0 * r->Height()));
  for (size_t i : {size_t(0), size_t(49), size_t(50)}) {
    EXPECT_EQ(h.Bar(i)->Top() + h.Bar(i)->Height(), r->Top() + r->Height());
    EXPECT_EQ(h.Bar(i)->Left(), r->Left() + int(i) * 38);
    EXPECT_EQ(h.ValueLabel(i)->Left(), ValueRef()->Left() + int(i) * 38);
  }
  // By count the value's hint holds only the share of the total.
  EXPECT_EQ(h.ValueLabel(0)->Hint(), u"\r\n(3.28%)\r\n");
  // The text copy lists every extension, not the rest.
  const UnicodeString text = h.AsText();
  EXPECT_EQ(text.find(u"\u03A3"), UnicodeString::npos);
  UnicodeString expected;
  for (int32_t k = 59; k >= 0; --k) expected += u".E" + IntToStr(k) + u"\t" + IntToStr(k + 1) + (k ? u"\r\n" : u"");
  EXPECT_EQ(text, expected);
}

TEST_F(HistogramTest, LabelsAndHintsByVolume) {
  TScan* s = nullptr;
  TExtHistogram& h =
      FilesHistogram(s, {{u"a.jpeg", 3000}, {u"b.mpeg4", 1000}, {u"README", 500}, {u"c.Jpeg", 1000}, {u".bashrc", 0}});
  // .JPEG 4000, .MPEG4 1000, "" 500 (the name without a dot and the dot file).
  ASSERT_EQ(h.BarCount(), 3u);
  EXPECT_EQ(h.ExtensionLabel(0)->Caption(), u"JPEG");
  EXPECT_EQ(h.ExtensionLabel(0)->Hint(), u"");
  EXPECT_EQ(h.ExtensionLabel(1)->Caption(), u"MPEG");
  EXPECT_EQ(h.ExtensionLabel(1)->Hint(), u"\r\nMPEG4\r\n");
  EXPECT_EQ(h.ExtensionLabel(2)->Caption(), u"");
  EXPECT_EQ(h.ValueLabel(0)->Caption(), u"4 KB");
  EXPECT_EQ(h.ValueLabel(0)->Hint(), u"\r\n3.91 KB\r\n(72.73%)\r\n");
  EXPECT_EQ(h.ValueLabel(2)->Caption(), u"500 B");
  EXPECT_EQ(h.AsText(), u".JPEG\t4000\r\n.MPEG4\t1000\r\n\t500");
}

TEST_F(HistogramTest, SixDigitValuesSitLowerInASmallerFont) {
  TScan* s = BuiltWith(Mode(0), sScanParams{}, {}, {{u"a.big", 1}, {u"b.small", 1}});
  // The duplicates' histogram counts the items of the shown groups: one group repeating an item.
  TGroupItems* g = nullptr;
  std::vector<TScanItem*> items;
  s->CollectWorkableItems(items);
  ASSERT_EQ(items.size(), 2u);
  groups_.push_back(std::make_unique<TGroupItems>(s->Pools[0].get(), nullptr, nullptr, 0));
  g = groups_.back().get();
  g->Items.assign(100000, items[0]);
  g->Items.insert(g->Items.end(), 99999, items[1]);
  recorders_.back()->Shown = {g};
  s->TabUi->Histo[1].ByCount->Click();  // no histogram yet: only the menu
  s->TabUi->pcStats->SetActivePage(s->TabUi->Histo[1].Page);
  TExtHistogram& h = *s->Histograms[1];
  ASSERT_EQ(h.BarCount(), 2u);
  ui::TLabel* v = ValueRef();
  EXPECT_EQ(h.ValueLabel(0)->Caption(), u"100000");
  EXPECT_EQ(h.ValueLabel(0)->Top(), v->Top() + 2);
  EXPECT_EQ(h.ValueLabel(0)->Font()->Size(), v->Font()->Size() - 1);
  EXPECT_EQ(h.ValueLabel(1)->Caption(), u"99999");
  EXPECT_EQ(h.ValueLabel(1)->Top(), v->Top());
  EXPECT_EQ(h.ValueLabel(1)->Font()->Size(), v->Font()->Size());
  recorders_.back()->Shown.clear();
}

TEST_F(HistogramTest, ColoursWalkUpAndDownThePalette) {
  TScan* s = nullptr;
  TExtHistogram& h = FilesHistogram(s, Spread(13));
  const ui::TColor a = 0x0000A1, b = 0x0000B2, c = 0x0000C3, d = 0x0000D4, e = 0x0000E5, f = 0x0000F6;
  const ui::TColor walk[13] = {a, b, c, d, e, f, e, d, c, b, a, b, c};
  ASSERT_EQ(h.BarCount(), 13u);
  for (size_t i = 0; i < 13; ++i) EXPECT_EQ(h.Bar(i)->Brush()->Color(), walk[i]) << i;
  // A theme change recolours from A again.
  ThemeValues.ColorStatsHistoA = 0x111111;
  ThemeValues.ColorStatsHistoB = 0x222222;
  s->RefreshAppearance();
  EXPECT_EQ(h.Bar(0)->Brush()->Color(), 0x111111);
  EXPECT_EQ(h.Bar(1)->Brush()->Color(), 0x222222);
  EXPECT_EQ(h.Bar(10)->Brush()->Color(), 0x111111);
}

TEST_F(HistogramTest, BarsAreReusedAndTheItemCacheIsFilledOnce) {
  TScan* s = nullptr;
  TExtHistogram& h = FilesHistogram(s, Spread(5));
  ui::TScrollBox* box = s->TabUi->Histo[0].Box;
  ASSERT_EQ(h.BarCount(), 5u);
  ui::TShape* first = h.Bar(0);
  const int children = box->ControlCount();
  h.Refresh(50, true, true);
  EXPECT_EQ(h.Bar(0), first);
  EXPECT_EQ(box->ControlCount(), children);
  // Fewer bars: the last ones go with their labels.
  h.Refresh(2, false, true);
  EXPECT_EQ(h.BarCount(), 2u);
  EXPECT_EQ(box->ControlCount(), children - 9);
  EXPECT_EQ(h.Bar(0), first);
  // Files added after the first count are not seen: the first count's items are kept.
  ztest::AddHarnessFile(*s->Pools[0]->Devices[0], {u"/d", u"new.zip", 10, 0, 0});
  h.Refresh(50, true, false);
  EXPECT_EQ(h.EntryCount(), 5);
  EXPECT_EQ(h.AsText().find(u".ZIP"), UnicodeString::npos);
}

TEST_F(HistogramTest, MenusSwitchTheAmountAndCopyTheText) {
  TScan* s = nullptr;
  TExtHistogram& h = FilesHistogram(s, {{u"a.txt", 100}, {u"b.txt", 100}, {u"c.png", 1000}});
  sHistoPage& page = s->TabUi->Histo[0];
  EXPECT_EQ(h.AsText(), u".PNG\t1000\r\n.TXT\t200");
  page.ByCount->Click();
  EXPECT_TRUE(page.ByCount->Checked());
  EXPECT_FALSE(page.ByVolume->Checked());
  EXPECT_EQ(h.AsText(), u".TXT\t2\r\n.PNG\t1");
  page.Copy->Click();
  EXPECT_EQ(ui::Clipboard->AsText(), u".TXT\t2\r\n.PNG\t1");
  page.ByVolume->Click();
  EXPECT_TRUE(page.ByVolume->Checked());
  EXPECT_FALSE(page.ByCount->Checked());
  EXPECT_EQ(h.AsText(), u".PNG\t1000\r\n.TXT\t200");
  // The pop-up gives the items their captions.
  bool handled = false;
  page.Box->OnContextPopup(page.Box, ui::TPoint{1, 1}, handled);
  EXPECT_EQ(page.ByVolume->Caption(), u"Duplicated Volume");
  EXPECT_EQ(page.ByCount->Caption(), u"Number of files");
  EXPECT_EQ(page.Copy->Caption(), u"Copy to clipboard");
  // Equal amounts are ordered by extension.
  TScan* t = nullptr;
  EXPECT_EQ(FilesHistogram(t, {{u"z.b", 5}, {u"y.a", 5}, {u"x.c", 5}}).AsText(), u".A\t5\r\n.B\t5\r\n.C\t5");
}

TEST_F(HistogramTest, ProgressRefreshesTheDuplicatesPageOnlyWhileItIsShown) {
  TScan* s = BuiltWith(Mode(0), sScanParams{}, {}, {{u"a.one", 1}, {u"b.two", 1}});
  std::vector<TScanItem*> items;
  s->CollectWorkableItems(items);
  groups_.push_back(std::make_unique<TGroupItems>(s->Pools[0].get(), items[0], nullptr, 0));
  recorders_.back()->Shown = {groups_.back().get()};
  s->TabUi->pcStats->SetActivePage(s->TabUi->Histo[1].Page);
  TExtHistogram& h = *s->Histograms[1];
  EXPECT_EQ(h.AsText(), u".ONE\t1");
  groups_.back()->AddItem(items[1]);
  s->UpdateProgress(false);
  EXPECT_EQ(h.AsText(), u".ONE\t1\r\n.TWO\t1");
  s->TabUi->pcStats->SetActivePage(s->TabUi->tsStatsFiles);
  groups_.back()->Items.pop_back();
  s->UpdateProgress(false);
  EXPECT_EQ(h.AsText(), u".ONE\t1\r\n.TWO\t1");
  // The grid's one-item groups shown or hidden: counted again whatever page is shown.
  s->RecomputeHistogram();
  EXPECT_EQ(h.AsText(), u".ONE\t1");
  recorders_.back()->Shown.clear();
}

namespace {

// The text of a label as its font measures it, where its alignment puts it within the label.
QRect TextRect(ui::TLabel* l) {
  const QFontMetrics fm(l->Font()->ToQFont());
  const int w = fm.horizontalAdvance(QString::fromStdString(platform::ToUtf8(l->Caption())));
  const int x = l->Alignment() == ui::taCenter ? l->Left() + (l->Width() - w) / 2
                : l->Alignment() == ui::taRightJustify ? l->Left() + l->Width() - w
                                                       : l->Left();
  return QRect(x, l->Top(), w, l->Height());
}
QRect Bounds(ui::TControl* c) { return QRect(c->Left(), c->Top(), c->Width(), c->Height()); }

// The shipped themes' statistics fonts on the templates, as the main window gives them.
void ShippedStatsFonts(ui::TPanel* refs) {
  for (int i = 0; i < refs->ComponentCount(); ++i)
    if (auto* l = dynamic_cast<ui::TLabel*>(refs->Components(i))) {
      l->Font()->SetName(u"Arial");
      l->Font()->SetSize(9);
      const bool value = l->Name().find(u"ValueRef") != UnicodeString::npos;
      l->Font()->SetStyle(value ? ui::fsBold : 0);
    }
}

}  // namespace

// Every label of the statistics pages shows its whole text inside its own bounds, and no two
// neighbours' texts or bounds meet: the bars' extension and value labels, and the figures' rows.
TEST_F(HistogramTest, EveryStatisticsLabelFitsAndKeepsClearOfItsNeighbours) {
  ShippedStatsFonts(refs_);
  TScan* s = nullptr;
  // Amounts whose captions are the widest of their kind: "118 MB", "7 MB", "1023 KB", "999 B".
  TExtHistogram& h = FilesHistogram(s, {{u"a.flac", 123456789},
                                        {u"b.jpeg", 7235174},
                                        {u"c.mpeg4", 1047552},
                                        {u"d.tiff", 1047000},
                                        {u"e.webm", 1046000},
                                        {u"f.txt", 999}});
  ASSERT_EQ(h.BarCount(), 6u);
  std::ostringstream bad;
  for (const auto& [kind, label] : {std::pair<const char*, ui::TLabel* (TExtHistogram::*)(size_t) const>{
                                        "extension", &TExtHistogram::ExtensionLabel},
                                    {"value", &TExtHistogram::ValueLabel}}) {
    for (size_t i = 0; i < h.BarCount(); ++i) {
      ui::TLabel* l = (h.*label)(i);
      const std::string what = std::string(kind) + " \"" + platform::ToUtf8(l->Caption()) + "\"";
      if (!Bounds(l).contains(TextRect(l)))
        bad << what << ": text " << TextRect(l).width() << " px in a label of " << l->Width() << "\n";
      if (i + 1 < h.BarCount()) {
        ui::TLabel* next = (h.*label)(i + 1);
        if (Bounds(l).intersects(Bounds(next)) || TextRect(l).intersects(TextRect(next)))
          bad << what << " meets \"" << platform::ToUtf8(next->Caption()) << "\"\n";
      }
      // under its own bar
      const QRect bar = Bounds(h.Bar(i));
      const int middle = TextRect(l).center().x();
      if (middle < bar.left() || middle > bar.right()) bad << what << " is not under its bar\n";
    }
  }
  // The figures: titles and values of each row, with a volume of 6.90 MB and a large count.
  s->FreedVolume = 7235174;
  s->FilesToScan = 1234567;
  s->RefreshLanguage();
  s->ShowFreedVolume();
  s->ShowFilesToScan();
  sScanTabUi& u = *s->TabUi;
  EXPECT_EQ(u.lVolumeRecovValue->Caption(), u"6.90 MB");
  const std::pair<ui::TLabel*, ui::TLabel*> rows[] = {
      {u.lNumFiles2Scan, u.lNumFiles2ScanValue}, {u.lNumGroupsFiles, u.lNumGroupsFilesValue},
      {u.lNumFilesDupl, u.lNumFilesDuplValue},   {u.lVolumeFilesDupl, u.lVolumeFilesDuplValue},
      {u.lVolumeRecov, u.lVolumeRecovValue},     {u.lDurationFiles, u.lDurationFilesValue}};
  for (const auto& [title, value] : rows) {
    const std::string what = "\"" + platform::ToUtf8(title->Caption()) + "\" / \"" +
                             platform::ToUtf8(value->Caption()) + "\"";
    for (ui::TLabel* l : {title, value})
      if (!Bounds(l).contains(TextRect(l))) bad << what << ": a text beyond its label\n";
    if (TextRect(title).intersects(TextRect(value)) || Bounds(title).intersects(Bounds(value)))
      bad << what << ": title and value meet\n";
    const int room = u.pStatsFiles ? u.pStatsFiles->Width() : value->Parent()->Width();
    if (Bounds(value).right() >= room || Bounds(title).left() < 0) bad << what << ": beyond the page\n";
  }
  EXPECT_TRUE(bad.str().empty()) << bad.str();
}
