// The main window as it is drawn in each shipped theme: every text reads against what is drawn
// behind it, every caption fits its control, and the mode area draws nothing over its rows.
// Legibility:
// each page is rendered offscreen and each caption's colour is set against the colour that fills
// the control's own area in the render.
#include <QImage>
#include <QAbstractScrollArea>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QWidget>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "foundation/Lang.h"
#include "foundation/ProgramFolders.h"
#include "foundation/Themes.h"
#include "foundation/ThemesKeys.h"
#include "tests/mainwindow/main_fixture.h"
#include "ui/ComCtrls.h"
#include "ui/EditCtrls.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/Graphics.h"
#include "ui/ImgList.h"
#include "ui/StdCtrls.h"

using namespace mwtest;
namespace fs = std::filesystem;

namespace {

double Luminance(QRgb c) {
  const auto lin = [](int v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(qRed(c)) + 0.7152 * lin(qGreen(c)) + 0.0722 * lin(qBlue(c));
}

double Contrast(QRgb a, QRgb b) {
  double x = Luminance(a), y = Luminance(b);
  if (x < y) std::swap(x, y);
  return (x + 0.05) / (y + 0.05);
}

QRgb Rgb(ui::TColor c) { return qRgb(ui::GetRValue(c), ui::GetGValue(c), ui::GetBValue(c)); }

// The colour covering most of a rectangle of the image.
QRgb Dominant(const QImage& img, QRect r) {
  r = r.intersected(img.rect());
  std::map<QRgb, int> count;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x) ++count[img.pixel(x, y) | 0xFF000000u];
  QRgb best = 0;
  int n = -1;
  for (const auto& [c, k] : count)
    if (k > n) best = c, n = k;
  return best;
}

class LegibilityTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    ui::Application->Initialize();
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    delete Lang.exchange(nullptr);
  }
  TfMain* MakeThemed() {
    EXPECT_FALSE(InstallLib(U((fs::path(ZELKORA_ADDONS_DIR) / "Themes.lib").string()), ThemesFolder(),
                            AddOnArchiveKey(), AddOnArchivePassword(), u"", u"x", u""));
    auto* lang = new TLang(LangFolder(), u"<Zelkora>");
    lang->SetSource(LANG_SRC_DLL_THEN_EXE);
    Lang.store(lang);
    return Make();
  }
};

struct Finding {
  std::string what;
  double ratio;
};

// Texts of the controls shown on the form's render.
void Check(TfMain* f, ui::TControl* c, const QImage& img, const std::string& where, std::vector<Finding>& out) {
  QWidget* root = f->Widget();
  QWidget* w = c->Widget();
  if (!w || !w->isVisibleTo(root)) return;
  const QPoint at = w->mapTo(root, QPoint(0, 0));
  const QRect area(at, w->size());
  const std::string name = platform::ToUtf8(c->Name());
  if (auto* pc = dynamic_cast<ui::TPageControl*>(c)) {
    // Tab captions: drawn by the form in the theme's tab colours, or by the style in the font's.
    const TThemeValues& tv = ThemeValues;
    const bool drawn = pc->OwnerDraw() && pc->OnDrawTab;
    if (auto* bar = w->findChild<QTabBar*>(); bar && bar->isVisibleTo(root))
      for (int i = 0; i < bar->count(); ++i) {
        const QRect r = bar->tabRect(i).translated(bar->mapTo(root, QPoint(0, 0))).adjusted(2, 2, -2, -2);
        const bool sel = i == pc->TabIndex();
        const ui::TColor fore = drawn ? (sel ? tv.ColorTabSelectedFont : tv.ColorTabNotSelectedFont)
                                      : pc->Font()->Color();
        const double ratio = Contrast(Rgb(fore), Dominant(img, r));
        if (ratio < 4.5) out.push_back({where + " " + name + " tab " + bar->tabText(i).toStdString(), ratio});
      }
  }
  const bool text = dynamic_cast<ui::TLabel*>(c) || dynamic_cast<ui::TCheckBox*>(c) ||
                    dynamic_cast<ui::TRadioButton*>(c) || dynamic_cast<ui::TGroupBox*>(c) ||
                    dynamic_cast<ui::TButton*>(c) || dynamic_cast<ui::TLinkLabel*>(c);
  if (text && !c->Caption().empty() && area.width() > 2 && area.height() > 2) {
    QRect probe = area;
    if (dynamic_cast<ui::TGroupBox*>(c)) probe.setHeight(std::min(area.height(), c->Font()->Height() < 0 ? 14 : 14));
    const QRgb back = Dominant(img, probe);
    // A link's text is drawn in the palette's link colour.
    const QRgb fore = dynamic_cast<ui::TLinkLabel*>(c) && c->Caption().find(u"<a ") != UnicodeString::npos
                          ? w->palette().color(QPalette::Link).rgb()
                          : Rgb(c->Font()->Color());
    const double r = Contrast(fore, back);
    if (r < 4.5) out.push_back({where + " " + name + " \"" + platform::ToUtf8(c->Caption()) + "\"", r});
  }
  if (auto* wc = dynamic_cast<ui::TWinControl*>(c))
    for (int i = 0; i < wc->ControlCount(); ++i) Check(f, wc->Controls(i), img, where, out);
}

// The control as the user sees it: a name, where it is, what it shows.
struct Fit {
  std::string what;
  int need, room;
};

int TextWidth(QWidget* w, const UnicodeString& text) {
  return QFontMetrics(w->font()).horizontalAdvance(QString::fromStdString(platform::ToUtf8(text)));
}

// Captions that do not fit the room their control gives them, and controls placed beyond what
// their parent shows.
void CheckFit(TfMain* f, ui::TControl* c, const std::string& where, std::vector<Fit>& out) {
  QWidget* root = f->Widget();
  QWidget* w = c->Widget();
  if (!w || !w->isVisibleTo(root)) return;
  const std::string name = where + " " + platform::ToUtf8(c->Name());
  QStyle* st = w->style();
  if (QWidget* parent = w->parentWidget(); parent && c->Align() == ui::alNone && !dynamic_cast<ui::TForm*>(c)) {
    // wholly inside the parent's area, unless the parent scrolls
    if (!dynamic_cast<QAbstractScrollArea*>(parent) && !dynamic_cast<QAbstractScrollArea*>(parent->parentWidget()) &&
        !parent->objectName().startsWith("qt_scrollarea")) {
      const QRect r = w->geometry();
      if (r.right() >= parent->width() || r.bottom() >= parent->height() || r.left() < 0 || r.top() < 0)
        out.push_back({name + " placed beyond its parent", r.bottom(), parent->height()});
    }
  }
  const auto fit = [&](const std::string& what, int need, int room) {
    if (need > room) out.push_back({name + " \"" + what + "\"", need, room});
  };
  if (auto* b = dynamic_cast<ui::TButton*>(c)) {
    if (!b->Caption().empty()) fit(platform::ToUtf8(b->Caption()), TextWidth(w, b->Caption()) + 8, w->width());
  } else if (dynamic_cast<ui::TCheckBox*>(c) || dynamic_cast<ui::TRadioButton*>(c)) {
    if (!c->Caption().empty()) {
      const int box = st->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, w) +
                      st->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, w);
      fit(platform::ToUtf8(c->Caption()), TextWidth(w, c->Caption()) + box, w->width());
    }
  } else if (auto* l = dynamic_cast<ui::TLabel*>(c)) {
    if (!l->Caption().empty() && !l->WordWrap() && !dynamic_cast<ui::TLinkLabel*>(c))
      fit(platform::ToUtf8(l->Caption()), TextWidth(w, l->Caption()), w->width());
  } else if (auto* cb = dynamic_cast<ui::TComboBox*>(c); cb && cb->Style() == ui::csDropDownList) {
    // every item, as the closed list shows it once chosen (an editable list scrolls its text)
    QStyleOptionComboBox opt;
    opt.initFrom(w);
    const int text = st->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, w).width();
    for (int i = 0; i < cb->Items()->Count(); ++i)
      fit(platform::ToUtf8(cb->Items()->Strings(i)), TextWidth(w, cb->Items()->Strings(i)) + 4, text);
  } else if (auto* g = dynamic_cast<ui::TGroupBox*>(c)) {
    if (!g->Caption().empty()) fit(platform::ToUtf8(g->Caption()), TextWidth(w, g->Caption()) + 16, w->width());
  }
  if (auto* wc = dynamic_cast<ui::TWinControl*>(c))
    for (int i = 0; i < wc->ControlCount(); ++i) CheckFit(f, wc->Controls(i), where, out);
}

// Each page and sub-page of the window in each shipped theme, rendered; `visit` sees each view.
void EachView(TfMain* f, const std::function<void(const std::string& where, const QImage& render)>& visit) {
  f->SetBounds(0, 0, 1280, 860);
  f->Show();
  ASSERT_GE(f->cbThemes->Items()->Count(), 2);
  for (int t = 0; t < f->cbThemes->Items()->Count(); ++t) {
    f->cbThemes->SetItemIndex(t);
    f->ApplyTheme(true);
    const std::string theme = platform::ToUtf8(f->cbThemes->Items()->Strings(t));
    for (int p = 0; p < f->pcMain->PageCount(); ++p) {
      ui::TTabSheet* page = f->pcMain->Pages(p);
      if (!page->TabVisible()) continue;
      f->pcMain->SetActivePage(page);
      std::vector<ui::TPageControl*> subs;
      if (page == f->tsScanConfig) subs = {f->pcConfig, f->pcCriteria, f->pcFilters};
      if (page == f->tsParams) subs = {f->pcParams};
      std::vector<std::pair<ui::TPageControl*, int>> views{{nullptr, 0}};
      for (ui::TPageControl* s : subs)
        for (int i = 0; i < s->PageCount(); ++i)
          if (s->Pages(i)->TabVisible()) views.push_back({s, i});
      for (auto [s, i] : views) {
        if (s == f->pcCriteria || s == f->pcFilters) f->pcConfig->SetActivePage(s == f->pcCriteria ? f->tsCriteria
                                                                                                     : f->tsFilters);
        if (s) s->SetActivePage(s->Pages(i));
        ui::Application->ProcessMessages();
        std::unique_ptr<ui::TBitmap> bmp(ui::RenderToBitmap(f));
        visit(theme + "/" + platform::ToUtf8(page->Name()) +
                  (s ? "/" + platform::ToUtf8(s->Pages(i)->Name()) : std::string()),
              bmp->Image());
      }
    }
  }
}

}  // namespace

TEST_F(LegibilityTest, EveryTextOfEachThemeReads) {
  TfMain* f = MakeThemed();
  const fs::path dir = fs::path(ZELKORA_TEST_ARTIFACTS) / "mainwindow";
  fs::create_directories(dir);
  std::vector<Finding> bad;
  EachView(f, [&](const std::string& where, const QImage& img) {
    std::string file = where;
    for (char& ch : file)
      if (ch == '/' || ch == ' ') ch = '_';
    img.save(QString::fromStdString((dir / ("legible_" + file + ".png")).string()));
    Check(f, f, img, where, bad);
  });
  std::ostringstream s;
  for (const Finding& b : bad) s << b.what << " " << b.ratio << "\n";
  EXPECT_TRUE(bad.empty()) << s.str();
}

TEST_F(LegibilityTest, EveryCaptionFitsItsControl) {
  TfMain* f = MakeThemed();
  std::vector<Fit> bad;
  EachView(f, [&](const std::string& where, const QImage&) { CheckFit(f, f, where, bad); });
  std::ostringstream s;
  std::set<std::string> seen;
  for (const Fit& b : bad)
    if (seen.insert(b.what).second) s << b.what << " needs " << b.need << " has " << b.room << "\n";
  EXPECT_TRUE(bad.empty()) << s.str();
}
TEST_F(LegibilityTest, ModeAreaDrawsNothingOverItsRows) {
  TfMain* f = MakeThemed();
  f->SetBounds(0, 0, 1280, 860);
  f->Show();
  f->pcMain->SetActivePage(f->tsScanConfig);
  f->pcConfig->SetActivePage(f->tsMode);
  for (int t = 0; t < f->cbThemes->Items()->Count(); ++t) {
    f->cbThemes->SetItemIndex(t);
    f->ApplyTheme(true);
    ui::Application->ProcessMessages();
    SCOPED_TRACE(platform::ToUtf8(f->cbThemes->Items()->Strings(t)));
    // The background: bare spots at the same height, left of the rows and between the columns,
    // show the same colour (no picture corner over the first row).
    std::unique_ptr<ui::TBitmap> bmp(ui::RenderToBitmap(f->pMode));
    const QImage& img = bmp->Image();
    for (int y : {20, 50, 120})
      EXPECT_EQ(img.pixel(2, y) & 0xFFFFFFu, img.pixel(262, y) & 0xFFFFFFu) << y;
    // Each highlight covers its own row and no control of another row.
    const std::vector<std::pair<ui::TLabel*, std::vector<ui::TControl*>>> rows = {
        {f->lModeFileXRollover, {f->imModeFileX, f->lModeFileX}},
        {f->lModeMediaSimilarContentRollover, {f->imModeMediaSimilairContent, f->lModeMediaSimilarContent}},
        {f->lModeMediaNotSimilarContentRollover,
         {f->imModeMediaNotSimilairContent, f->lModeMediaNotSimilarContent}},
        {f->lImagesRollover, {f->sbImages, f->pbImages, f->lImages}},
        {f->lVideosRollover, {f->sbVideos, f->pbVideos, f->lVideos}},
        {f->lAudiosRollover, {f->sbAudios, f->pbAudios, f->lAudios}},
    };
    const auto rect = [](ui::TControl* c) { return QRect(c->Left(), c->Top(), c->Width(), c->Height()); };
    for (const auto& [light, own] : rows) {
      for (ui::TControl* c : own)
        EXPECT_TRUE(rect(light).contains(rect(c)))
            << platform::ToUtf8(light->Name()) << " " << platform::ToUtf8(c->Name()) << " " << light->Left() << ","
            << light->Top() << " " << light->Width() << "x" << light->Height() << " " << c->Left() << "," << c->Top()
            << " " << c->Width() << "x" << c->Height();
      for (const auto& [other, members] : rows) {
        if (other == light) continue;
        for (ui::TControl* c : members)
          EXPECT_FALSE(rect(light).intersects(rect(c)))
              << platform::ToUtf8(light->Name()) << " over " << platform::ToUtf8(c->Name());
      }
    }
  }
}

// The Start button's face is the theme's picture of its state, edge to edge, with the caption
// over it: no plain patch of the style's button colour around a small picture.
TEST_F(LegibilityTest, StartButtonsFaceIsItsThemesPicture) {
  TfMain* f = MakeThemed();
  f->SetBounds(0, 0, 1280, 860);
  f->Show();
  f->pcMain->SetActivePage(f->tsScanConfig);
  for (int t = 0; t < f->cbThemes->Items()->Count(); ++t) {
    f->cbThemes->SetItemIndex(t);
    f->ApplyTheme(true);
    const std::string theme = platform::ToUtf8(f->cbThemes->Items()->Strings(t));
    SCOPED_TRACE(theme);
    const fs::path start = fs::path(platform::ToUtf8(ThemesFolder())) / theme / "Common" / "Start";
    for (const auto& [enabled, file] : {std::pair{true, "2-Default.png"}, std::pair{false, "0-Disabled.png"}}) {
      SCOPED_TRACE(file);
      const QImage want = QImage(QString::fromStdString((start / file).string())).convertToFormat(QImage::Format_RGB32);
      ASSERT_FALSE(want.isNull());
      f->bStart->SetEnabled(enabled);
      ui::Application->ProcessMessages();
      std::unique_ptr<ui::TBitmap> bmp(ui::RenderToBitmap(f->bStart));
      const QImage got = bmp->Image().convertToFormat(QImage::Format_RGB32);
      ASSERT_GT(got.width(), 8);
      ASSERT_GT(got.height(), 8);
      // Spots near the edges and left of the caption, as the picture has them at that place.
      const int w = got.width(), h = got.height();
      const std::pair<double, double> spots[] = {{0.03, 0.5}, {0.5, 0.08}, {0.5, 0.92}, {0.97, 0.5},
                                                 {0.15, 0.5}, {0.1, 0.2},  {0.9, 0.8}};
      for (const auto& [fx, fy] : spots) {
        const QRgb g = got.pixel(int(fx * (w - 1)), int(fy * (h - 1)));
        const QRgb e = want.pixel(int(fx * (want.width() - 1)), int(fy * (want.height() - 1)));
        const int d = std::abs(qRed(g) - qRed(e)) + std::abs(qGreen(g) - qGreen(e)) + std::abs(qBlue(g) - qBlue(e));
        EXPECT_LE(d, 24) << "at " << fx << "," << fy << " the button shows " << std::hex << g << ", the picture "
                         << e;
      }
      // The caption is drawn over the picture, in the Start font's colour.
      const QRgb ink = Rgb(f->bStart->Font()->Color());
      int inked = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          if (Contrast(got.pixel(x, y), ink) < 1.5) ++inked;
      EXPECT_GT(inked, 20) << "no caption on the face";
    }
    f->bStart->SetEnabled(true);
  }
}

// Before any search the results page has the side panel of the other pages (the page's picture
// and its title "Results") and the right side's colour beside it, not one blank panel.
TEST_F(LegibilityTest, TheResultsPageBeforeAnySearchHasItsSidePanel) {
  TfMain* f = MakeThemed();
  f->SetBounds(0, 0, 1280, 860);
  f->Show();
  for (int t = 0; t < f->cbThemes->Items()->Count(); ++t) {
    f->cbThemes->SetItemIndex(t);
    f->ApplyTheme(true);
    const std::string theme = platform::ToUtf8(f->cbThemes->Items()->Strings(t));
    SCOPED_TRACE(theme);
    f->pcMain->SetActivePage(f->tsScanResult);
    ui::Application->ProcessMessages();
    ASSERT_TRUE(f->pScanEmptyLeft->Visible());
    std::unique_ptr<ui::TBitmap> bmp(ui::RenderToBitmap(f->tsScanResult));
    const QImage img = bmp->Image().convertToFormat(QImage::Format_RGB32);
    QWidget* page = f->tsScanResult->Widget();
    // The side panel: the theme's left picture, stretched over it.
    const QImage left = QImage(QString::fromStdString(
                                   (fs::path(platform::ToUtf8(ThemesFolder())) / theme / "Common" / "imXxxLeft.png").string()))
                            .convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(left.isNull());
    QWidget* side = f->pScanEmptyLeft->Widget();
    const QPoint at = side->mapTo(page, QPoint(0, 0));
    EXPECT_LE(side->width(), img.width() / 4) << "the placeholder covers the page";
    for (double fy : {0.3, 0.6, 0.9}) {
      const QRgb g = img.pixel(at.x() + side->width() / 2, at.y() + int(fy * (side->height() - 1)));
      const QRgb e = left.pixel(left.width() / 2, int(fy * (left.height() - 1)));
      const int d = std::abs(qRed(g) - qRed(e)) + std::abs(qGreen(g) - qGreen(e)) + std::abs(qBlue(g) - qBlue(e));
      EXPECT_LE(d, 24) << "side panel at " << fy << ": " << std::hex << g << " against the picture's " << e;
    }
    // Its title, in the panel's upper left corner.
    ui::TControl* title = f->FindComponent(u"lScanResultLeft") ? dynamic_cast<ui::TControl*>(f->FindComponent(u"lScanResultLeft")) : nullptr;
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->Caption(), u"Results");
    EXPECT_EQ(title->Parent(), f->pScanEmptyLeft);
    EXPECT_TRUE(title->Widget()->isVisibleTo(page));
    EXPECT_LT(title->Top() + title->Height(), side->height() / 4);
    // Beside it, the right side's colour.
    const QRgb right = img.pixel(img.width() * 3 / 4, img.height() / 2);
    EXPECT_EQ(right & 0xFFFFFFu, Rgb(ThemeValues.ColorPanelRightBack) & 0xFFFFFFu)
        << std::hex << right << " for " << Rgb(ThemeValues.ColorPanelRightBack);
  }
}

namespace {

// Where the texts of the visible labels under `c` are drawn, in the coordinates of `root`.
void TextRects(ui::TControl* c, QWidget* root, std::vector<std::pair<std::string, QRect>>& out) {
  QWidget* w = c->Widget();
  if (!w || !w->isVisibleTo(root)) return;
  UnicodeString text;
  ui::TAlignment align = ui::taLeftJustify;
  if (auto* ll = dynamic_cast<ui::TLinkLabel*>(c)) text = ll->DisplayText();
  else if (auto* l = dynamic_cast<ui::TLabel*>(c)) text = l->Caption(), align = l->Alignment();
  if (!text.empty()) {
    const QString s = QString::fromStdString(platform::ToUtf8(text));
    const QRect r = QFontMetrics(w->font()).boundingRect(QRect(0, 0, 4000, 4000), Qt::AlignLeft | Qt::AlignTop, s);
    const int x = align == ui::taCenter ? (w->width() - r.width()) / 2
                  : align == ui::taRightJustify ? w->width() - r.width()
                                                : 0;
    out.push_back({platform::ToUtf8(c->Name()) + " \"" + platform::ToUtf8(text) + "\"",
                   QRect(w->mapTo(root, QPoint(x, 0)), r.size())});
  }
  if (auto* wc = dynamic_cast<ui::TWinControl*>(c))
    for (int i = 0; i < wc->ControlCount(); ++i) TextRects(wc->Controls(i), root, out);
}

}  // namespace

// The About page draws each of its texts clear of every other one (the product's version no
// longer over its caption).
TEST_F(LegibilityTest, TheAboutPagesTextsDoNotOverlap) {
  TfMain* f = MakeThemed();
  f->SetBounds(0, 0, 1280, 860);
  f->Show();
  for (int t = 0; t < f->cbThemes->Items()->Count(); ++t) {
    f->cbThemes->SetItemIndex(t);
    f->ApplyTheme(true);
    SCOPED_TRACE(platform::ToUtf8(f->cbThemes->Items()->Strings(t)));
    f->pcMain->SetActivePage(f->tsAbout);
    ui::Application->ProcessMessages();
    std::vector<std::pair<std::string, QRect>> texts;
    TextRects(f->tsAbout, f->tsAbout->Widget(), texts);
    ASSERT_GE(texts.size(), 2u);
    for (size_t i = 0; i < texts.size(); ++i)
      for (size_t j = i + 1; j < texts.size(); ++j)
        EXPECT_FALSE(texts[i].second.intersects(texts[j].second)) << texts[i].first << " over " << texts[j].first;
  }
}
