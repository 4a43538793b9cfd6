// The similarity slider on the main window, driven by mouse events through the visual layer.
#include <memory>

#include "foundation/HslColor.h"
#include "mainwindow/SensibilitySlider.h"
#include "tests/mainwindow/main_fixture.h"
#include "ui/Widgets.h"

using namespace mwtest;

namespace {

// Builds the window for each test and drives the slider through the same mouse entry point that
// real events use. Coordinates in the tests are those of the mode panel; Drag and ClickBar turn
// them into the control's own.
class SliderTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    Make();
    // Borrowed from the form, which owns the slider, so the pointer is valid as long as that form
    // exists.
    s = form->SensibilitySlider.get();
  }
  // A mouse move over the cursor at y in the mode panel's coordinates.
  void Drag(ui::TShiftState shift, int y) {
    // The event wants y relative to the cursor. With the cursor at 237, a target of 180 is passed
    // as -57.
    form->sSensibilityCursor->WidgetMouse(ui::kMouseMove, ui::mbLeft, shift, 4, y - form->sSensibilityCursor->Top());
  }
  void ClickBar(int y) {
    ui::TShape* bar = form->sSensibilityVert;
    // The bar starts at 180, so y 239 becomes 59. The release carries no shift state because the
    // button is up by then.
    bar->WidgetMouse(ui::kMouseDown, ui::mbLeft, ui::ssLeft, 2, y - bar->Top());
    bar->WidgetMouse(ui::kMouseUp, ui::mbLeft, 0, 2, y - bar->Top());
  }
  TSensibilitySlider* s = nullptr;
};

ui::TColor Px(ui::TBitmap* b, int x, int y) { return ui::ColorToRGB(b->Canvas()->Pixel(x, y)); }
// The second argument shifts the lightness, so a negative d gives a darker colour with hue and
// saturation left alone.
ui::TColor Darken(ui::TColor c, float d) { return ui::TColor(AdjustColor(uint32_t(c), d, 0, 0)); }

}  // namespace

TEST_F(SliderTest, GeometryOfNotchesCursorAndMarks) {
  EXPECT_EQ(form->sSensibilityVert->Top(), 180);
  EXPECT_EQ(form->sSensibilityVert->Height(), 123);
  EXPECT_EQ(form->sSensibilityCursor->Height(), 8);
  EXPECT_EQ(s->NotchPositions(), (std::vector<int32_t>{180, 199, 219, 239, 259, 279, 299}));
  EXPECT_EQ(s->Position(), 3);
  // The cursor sits 2 px above its notch: 239 - 2 = 237.
  EXPECT_EQ(form->sSensibilityCursor->Top(), 237);
  ASSERT_EQ(s->Marks().size(), 14u);
  const ui::TShape* bar = form->sSensibilityVert;
  for (size_t i = 0; i < 7; ++i) {
    // The marks come in pairs, left at the even index and right at the odd one, so notch 2 has
    // marks 4 and 5.
    const ui::TShape* left = s->Marks()[2 * i];
    const ui::TShape* right = s->Marks()[2 * i + 1];
    const int p = s->NotchPositions()[i];
    // A mark is 8 px wide and begins 16 px left of the bar, which leaves a gap of 8 px, the same
    // as on the right side.
    EXPECT_EQ(left->BoundsRect(), ui::Bounds(bar->Left() - 16, p + 1, 8, 2)) << i;
    EXPECT_EQ(right->BoundsRect(), ui::Bounds(bar->Left() + bar->Width() + 8, p + 1, 8, 2)) << i;
    EXPECT_EQ(left->Parent(), form->pMode);
  }
}

TEST_F(SliderTest, DragsStepsAndIndexes) {
  struct Case {
    const char* what;
    int start;
    char action;  // d drag, c click on the bar, i SetIndex, t click on a notch target
    ui::TShiftState shift;
    // A y coordinate for drags and bar clicks, an index for SetIndex and for the notch targets.
    int value;
    int expected;
  };
  // A drag takes a notch up to 2 px away: 201 is 2 px from 199 and gives 1, while 202 is 3 px off
  // and keeps the old position. A click on the bar moves one step towards the mouse however far
  // off it is, so 300 leads from 3 to 4 and not to 6.
  const Case cases[] = {
      {"drag to the top notch", 3, 'd', ui::ssLeft, 180, 0},
      {"drag to the bottom notch", 3, 'd', ui::ssLeft, 299, 6},
      {"drag within 2 px", 3, 'd', ui::ssLeft, 201, 1},
      {"drag 2 px below", 3, 'd', ui::ssLeft, 261, 4},
      {"drag with the button up", 3, 'd', 0, 180, 3},
      {"drag with the right button", 3, 'd', ui::ssRight, 180, 3},
      {"drag above the bar", 3, 'd', ui::ssLeft, 179, 3},
      {"drag below the bar", 3, 'd', ui::ssLeft, 304, 3},
      {"drag at the bar's end, 4 px off", 3, 'd', ui::ssLeft, 303, 3},
      {"drag 3 px off every notch", 3, 'd', ui::ssLeft, 202, 3},
      {"drag 3 px off, other side", 1, 'd', ui::ssLeft, 196, 1},
      {"click at the notch", 3, 'c', 0, 239, 3},
      {"click just below", 3, 'c', 0, 240, 4},
      {"click far below", 3, 'c', 0, 300, 4},
      {"click above", 3, 'c', 0, 181, 2},
      {"click below the last notch", 6, 'c', 0, 302, 6},
      {"click at the first notch", 0, 'c', 0, 180, 0},
      {"index 7", 2, 'i', 0, 7, 2},
      {"index -1", 2, 'i', 0, -1, 2},
      {"index 5", 2, 'i', 0, 5, 5},
      {"target Max", 4, 't', 0, 0, 0},
      {"target Min", 4, 't', 0, 6, 6},
      {"target VeryLow", 1, 't', 0, 5, 5},
  };
  // Ordered by index: 0 is Max at the top of the bar, 6 is Min at the bottom.
  ui::TControl* targets[7] = {form->lSensibilityMax,   form->pbSensibilityVeryHigh, form->pbSensibilityHigh,
                              form->lSensibilityNormal, form->pbSensibilityLow,     form->pbSensibilityVeryLow,
                              form->lSensibilityMin};
  for (const Case& c : cases) {
    s->SetIndex(c.start);
    // Somewhere else, so that the re-placement shows.
    form->sSensibilityCursor->SetTop(10);
    switch (c.action) {
      case 'd': Drag(c.shift, c.value); break;
      case 'c': ClickBar(c.value); break;
      // The test places the cursor itself here, so for these cases Position alone is what is being
      // checked. An index outside 0 to 6 leaves it as it was.
      case 'i': s->SetIndex(c.value); form->sSensibilityCursor->SetTop(s->NotchPositions()[size_t(s->Position())] - 2); break;
      case 't': targets[c.value]->Click(); break;
    }
    EXPECT_EQ(s->Position(), c.expected) << c.what;
    // Within the bar a left drag re-places the cursor even if no notch is near: at 202 it returns
    // from 10 to 237. Outside 180 to 303, or without the left button, it stays at 10.
    const bool moved = c.action != 'd' || (c.shift & ui::ssLeft && c.value >= 180 && c.value <= 303);
    if (moved) EXPECT_EQ(form->sSensibilityCursor->Top(), s->NotchPositions()[size_t(c.expected)] - 2) << c.what;
    else EXPECT_EQ(form->sSensibilityCursor->Top(), 10) << c.what << ": nothing changes";
  }
}

TEST_F(SliderTest, ColoursReadBackFromARender) {
  const ui::TColor C = ui::RGB(200, 30, 30), V = ui::RGB(40, 120, 200), D = ui::RGB(190, 190, 190);
  s->SetColors(C, V, D);
  const ui::TShape* bar = form->sSensibilityVert;
  const ui::TShape* cursor = form->sSensibilityCursor;
  const ui::TShape* mark = s->Marks()[0];
  // Renders the panel and samples one point inside each shape. The bar is read at y 190, well away
  // from the cursor at 237, which would otherwise cover it.
  auto check = [&](ui::TColor cursorFill, ui::TColor barFill, ui::TColor markFill, const char* what) {
    std::unique_ptr<ui::TBitmap> b(ui::RenderToBitmap(form->pMode));
    EXPECT_EQ(Px(b.get(), cursor->Left() + 4, cursor->Top() + 4), cursorFill) << what;
    EXPECT_EQ(Px(b.get(), bar->Left() + bar->Width() / 2, bar->Top() + 10), barFill) << what;
    EXPECT_EQ(Px(b.get(), mark->Left() + 4, mark->Top()), markFill) << what;
  };
  check(C, V, Darken(V, -0.05f), "enabled");
  s->SetEnabled(false);
  // While disabled the cursor takes a darkened V instead of C, and the bar and the marks take D.
  check(Darken(V, -0.1f), D, D, "disabled");
  EXPECT_FALSE(cursor->Enabled());
  EXPECT_FALSE(bar->Enabled());
  s->SetEnabled(true);
  // The same three colours as before, so disabling does not overwrite the ones that were set.
  check(C, V, Darken(V, -0.05f), "enabled again");

  // Hover over the cursor: darker, and the highlight shows.
  form->sSensibilityCursor->WidgetMouse(ui::kMouseEnter, ui::mbLeft, 0, 0, 0);
  EXPECT_EQ(cursor->Brush()->Color(), Darken(C, -0.05f));
  EXPECT_FALSE(form->lSensibilityRollover->Transparent());
  form->sSensibilityCursor->WidgetMouse(ui::kMouseLeave, ui::mbLeft, 0, 0, 0);
  EXPECT_EQ(cursor->Brush()->Color(), C);
  // The highlight is taken away when the mouse enters the background image; after the cursor is
  // left, only its colour is checked.
  form->imFond->WidgetMouse(ui::kMouseEnter, ui::mbLeft, 0, 0, 0);
  EXPECT_TRUE(form->lSensibilityRollover->Transparent());
  // A mark shows the highlight in either state.
  s->SetEnabled(false);
  // Mark 5 is the right one of notch 2. Marks react to the mouse while the slider is disabled,
  // whereas the cursor keeps its disabled colour.
  s->Marks()[5]->WidgetMouse(ui::kMouseEnter, ui::mbLeft, 0, 0, 0);
  EXPECT_FALSE(form->lSensibilityRollover->Transparent());
  form->sSensibilityCursor->WidgetMouse(ui::kMouseEnter, ui::mbLeft, 0, 0, 0);
  EXPECT_EQ(cursor->Brush()->Color(), Darken(V, -0.1f)) << "no hover colour while disabled";
}
