// Every text of the main window reads against what is drawn behind it, in each shipped theme:
// each page is rendered offscreen and each caption's colour is set against the colour that fills
// the control's own area in the render.
#include <QImage>
#include <QTabBar>
#include <QWidget>

#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>

#include "foundation/Lang.h"
#include "foundation/ProgramFolders.h"
#include "foundation/Themes.h"
#include "foundation/ThemesKeys.h"
#include "tests/mainwindow/main_fixture.h"
#include "ui/ComCtrls.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/Graphics.h"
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
                    dynamic_cast<ui::TButton*>(c);
  if (text && !c->Caption().empty() && area.width() > 2 && area.height() > 2) {
    QRect probe = area;
    if (dynamic_cast<ui::TGroupBox*>(c)) probe.setHeight(std::min(area.height(), c->Font()->Height() < 0 ? 14 : 14));
    const QRgb back = Dominant(img, probe);
    const double r = Contrast(Rgb(c->Font()->Color()), back);
    if (r < 4.5) out.push_back({where + " " + name + " \"" + platform::ToUtf8(c->Caption()) + "\"", r});
  }
  if (auto* wc = dynamic_cast<ui::TWinControl*>(c))
    for (int i = 0; i < wc->ControlCount(); ++i) Check(f, wc->Controls(i), img, where, out);
}

}  // namespace

TEST_F(LegibilityTest, EveryTextOfEachThemeReads) {
  TfMain* f = MakeThemed();
  f->SetBounds(0, 0, 1280, 860);
  f->Show();
  ASSERT_GE(f->cbThemes->Items()->Count(), 2);
  const fs::path dir = fs::path(ZELKORA_TEST_ARTIFACTS) / "mainwindow";
  fs::create_directories(dir);
  std::vector<Finding> bad;
  for (int t = 0; t < f->cbThemes->Items()->Count(); ++t) {
    f->cbThemes->SetItemIndex(t);
    f->ApplyTheme(true);
    const std::string theme = platform::ToUtf8(f->cbThemes->Items()->Strings(t));
    for (int p = 0; p < f->pcMain->PageCount(); ++p) {
      ui::TTabSheet* page = f->pcMain->Pages(p);
      if (!page->TabVisible()) continue;
      f->pcMain->SetActivePage(page);
      std::vector<ui::TPageControl*> subs;
      if (page == f->tsScanConfig) subs = {f->pcConfig};
      if (page == f->tsParams) subs = {f->pcParams};
      std::vector<std::pair<ui::TPageControl*, int>> views{{nullptr, 0}};
      for (ui::TPageControl* s : subs)
        for (int i = 0; i < s->PageCount(); ++i)
          if (s->Pages(i)->TabVisible()) views.push_back({s, i});
      for (auto [s, i] : views) {
        if (s) s->SetActivePage(s->Pages(i));
        ui::Application->ProcessMessages();
        std::unique_ptr<ui::TBitmap> bmp(ui::RenderToBitmap(f));
        const std::string where = theme + "/" + platform::ToUtf8(page->Name()) +
                                  (s ? "/" + platform::ToUtf8(s->Pages(i)->Name()) : std::string());
        std::string file = where;
        for (char& ch : file)
          if (ch == '/' || ch == ' ') ch = '_';
        bmp->Image().save(QString::fromStdString((dir / ("legible_" + file + ".png")).string()));
        Check(f, f, bmp->Image(), where, bad);
      }
    }
  }
  std::ostringstream s;
  for (const Finding& b : bad) s << b.what << " " << b.ratio << "\n";
  EXPECT_TRUE(bad.empty()) << s.str();
}
