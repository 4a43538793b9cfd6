// Remembered text sizes answer what a fresh measure answers, for every font and way of measuring,
// and forget what they knew when the fonts of the process change.
#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <filesystem>

#include "tests/common/test_env.h"
#include "ui/Graphics.h"
#include "ui/QtBridge.h"
#include "ui/StdCtrls.h"
#include "ui/Styles.h"
#include "ui/TextMeasure.h"

using namespace ui;

namespace {

struct FontCase {
  const char16_t* name;
  int height;  // pixels, negative: character height
  TFontStyles style;
};

QFont Direct(const FontCase& f) {
  QFont q(QString::fromUtf16(f.name));
  q.setPixelSize(-f.height);
  q.setBold(f.style & fsBold);
  q.setItalic(f.style & fsItalic);
  q.setUnderline(f.style & fsUnderline);
  q.setStyleStrategy(QFont::PreferAntialias);
  return q;
}

void Set(TFont& font, const FontCase& f) {
  font.SetName(f.name);
  font.SetHeight(f.height);
  font.SetStyle(f.style);
}

const FontCase kFonts[] = {{u"DejaVu Sans", -11, 0},
                           {u"DejaVu Sans", -12, fsBold},
                           {u"DejaVu Sans", -16, fsItalic | fsUnderline},
                           {u"Liberation Serif", -13, 0},
                           {u"No Such Family", -11, 0}};
const char* const kTexts[] = {" ", "Search duration", "Some words that wrap in a narrow box", "two\nlines",
                              "\xc3\xa9t\xc3\xa9 \xe2\x80\x94 \xe6\x97\xa5\xe6\x9c\xac"};

}  // namespace

TEST(TextMeasure, RememberedSizesMatchFreshMeasuresAcrossFontChanges) {
  EnsureQtApp();
  ForgetTextMeasures();
  TFont font;
  // Twice over: the second round answers from the memo, in the same font objects changed back
  // and forth, and must still match.
  for (int round = 0; round < 2; ++round)
    for (const FontCase& f : kFonts) {
      Set(font, f);
      const QFontMetrics fm(Direct(f));
      for (const char* t : kTexts) {
        const QString text = QString::fromUtf8(t);
        SCOPED_TRACE(::testing::Message() << "round " << round << " font " << QString::fromUtf16(f.name).toStdString()
                                          << " " << f.height << " style " << int(f.style) << " text " << t);
        const int flags = Qt::AlignLeft | Qt::AlignTop;
        EXPECT_EQ(MeasureTextBox(font, text, flags, 1 << 20),
                  fm.boundingRect(QRect(0, 0, 1 << 20, 1 << 20), flags, text).size());
        for (int width : {40, 120})
          EXPECT_EQ(MeasureTextBox(font, text, flags | Qt::TextWordWrap, width),
                    fm.boundingRect(QRect(0, 0, width, 1 << 20), flags | Qt::TextWordWrap, text).size());
        EXPECT_EQ(MeasureTextLine(font, text), QSize(fm.horizontalAdvance(text), fm.height()));
      }
    }
  EXPECT_GT(TextMeasureCount(), 0u);
}

TEST(TextMeasure, LabelsAndCanvasesFollowCaptionAndFontChanges) {
  EnsureQtApp();
  ForgetTextMeasures();
  TLabel label(nullptr);
  TBitmap bitmap(10, 10);
  const QString caption = QStringLiteral("Groups identified");
  for (int round = 0; round < 2; ++round)
    for (const FontCase& f : kFonts) {
      SCOPED_TRACE(::testing::Message() << "round " << round << " height " << f.height);
      const QFontMetrics fm(Direct(f));
      // An auto-sized label takes its caption's size at every font and caption change.
      label.SetCaption(u"x");
      Set(*label.Font(), f);
      label.SetCaption(u"Groups identified");
      const QRect r = fm.boundingRect(QRect(0, 0, 1 << 20, 1 << 20), Qt::AlignLeft | Qt::AlignTop, caption);
      EXPECT_EQ(label.Width(), r.width());
      EXPECT_EQ(label.Height(), r.height());
      // Wrapped, it keeps its width and takes the wrapped height.
      label.SetWordWrap(true);
      label.SetWidth(50);
      EXPECT_EQ(label.Height(),
                fm.boundingRect(QRect(0, 0, 50, 1 << 20), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, caption).height());
      label.SetWordWrap(false);
      TCanvas* c = bitmap.Canvas();
      Set(*c->Font(), f);
      EXPECT_EQ(c->TextWidth(u"Groups identified"), fm.horizontalAdvance(caption));
      EXPECT_EQ(c->TextHeight(u"Groups identified"), fm.height());
    }
}

TEST(TextMeasure, AddingAndRemovingAFontForgetsTheSizesMeasuredWithout) {
  // An icon font whose family the system does not know: its glyphs measure otherwise once it is added.
  const std::filesystem::path file = "/usr/share/qt6/doc/global/template/style/icomoon.ttf";
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "no icon font";
  EnsureQtApp();
  ForgetTextMeasures();
  const FontCase f{u"icomoon", -20, 0};
  TFont font;
  Set(font, f);
  const QString icons = QString::fromUtf16(u"\ue600\ue601\ue602\ue603");
  // What measuring without the memo answers: the font's own Qt font, measured now.
  const int boxFlags = Qt::AlignLeft | Qt::AlignTop;
  const auto fresh = [&] {
    const QFontMetrics fm(*font.SharedQFont());
    return QSize(fm.horizontalAdvance(icons), fm.height());
  };
  const auto freshBox = [&] {
    const QFontMetrics fm(*font.SharedQFont());
    return fm.boundingRect(QRect(0, 0, 1 << 20, 1 << 20), boxFlags, icons).size();
  };
  const QSize without = fresh();
  EXPECT_EQ(MeasureTextLine(font, icons), without);
  EXPECT_EQ(MeasureTextBox(font, icons, boxFlags, 1 << 20), freshBox());
  const int32_t handle = AddPrivateFont(platform::FromUtf8(file.string()));
  ASSERT_GE(handle, 0);
  const QSize with = fresh();
  ASSERT_NE(with, without) << "the font changes nothing here: the case shows nothing";
  EXPECT_EQ(MeasureTextLine(font, icons), with);
  EXPECT_EQ(MeasureTextBox(font, icons, boxFlags, 1 << 20), freshBox());
  ASSERT_TRUE(RemovePrivateFont(handle));
  EXPECT_EQ(MeasureTextLine(font, icons), fresh());
  EXPECT_EQ(MeasureTextBox(font, icons, boxFlags, 1 << 20), freshBox());
}
