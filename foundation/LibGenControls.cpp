/*
 * Helpers around the ui controls: drawing and measuring on a canvas, switching repainting off and
 * on, gathering and sorting child controls, and turning positions into form coordinates. The
 * functions keep no state of their own between calls; they work on the objects passed in, which
 * the caller keeps owning. CollectControls fills a list of plain pointers through the three
 * comparers, and CountCheckedBoxes can then run over such a list. LockRedraw must be followed by
 * UnlockRedraw, or the control stays unpainted.
 */
#include "foundation/LibGenControls.h"

#include <algorithm>
#include <memory>

#include "foundation/Logs.h"
#include "platform/regex.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

using namespace ui;

// The image is drawn twice at the list's own size, over magenta (b) and into a clear bitmap (img),
// and both are stretched to rect. The first copy serves plain drawing, the second carries the
// alpha for the scan and the blend.
void DrawImageListItem(TImageList* list, int index, TCanvas* canvas, const TRect& rect, int mode) {
  if (!list || !canvas) return;
  TBitmap b(list->Width(), list->Height(), pf32bit);
  b.Canvas()->Brush()->SetColor(0xFF00FF);
  b.Canvas()->FillRect(Rect(0, 0, b.Width(), b.Height()));
  // Keep the image's own alpha next to the magenta back: draw it into a clear bitmap too.
  TBitmap img(list->Width(), list->Height(), pf32bit);
  list->SetDrawingStyle(dsTransparent);
  list->SetBkColor(0xFF00FF);
  list->Draw(img.Canvas(), 0, 0, index, true);
  b.Canvas()->Draw(0, 0, &img);

  TBitmap s(rect.Width(), rect.Height(), pf32bit);
  TBitmap sAlpha(rect.Width(), rect.Height(), pf32bit);
  s.Canvas()->StretchDraw(Rect(0, 0, s.Width(), s.Height()), &b);
  sAlpha.Canvas()->StretchDraw(Rect(0, 0, s.Width(), s.Height()), &img);

  bool blend = mode == 1;
  if (mode == 2) {
    // The alpha sits in the top byte of a pixel, so a value up to 0xFEFFFFFF is not fully opaque:
    // 0xFE123456 ends the scan, 0xFF000000 does not. One such pixel is enough to choose blending.
    for (int y = 0; y < sAlpha.Height() && !blend; ++y) {
      const uint32_t* line = sAlpha.ScanLine(y);
      for (int x = 0; x < sAlpha.Width(); ++x)
        if (line[x] <= 0xFEFFFFFFu) {
          blend = true;
          break;
        }
    }
  }
  // Mode 1 arrives here with blend already set and takes the other branch. A mode outside 0 to 2
  // draws nothing.
  if (mode == 0 || (mode == 2 && !blend)) {
    canvas->Brush()->SetStyle(bsClear);
    canvas->Draw(rect.Left, rect.Top, &s);
  } else if (blend) {
    sAlpha.SetAlphaFormat(afDefined);
    AlphaBlend(canvas, rect, &sAlpha, Rect(0, 0, s.Width(), s.Height()), 255, true);
  }
}

// The end of the text counts as a last separator, so "a\r\nb" gives two lines, "a\n" gives "a" and
// an empty line, and an empty text gives one empty line. A \r\n pair is one break, a lone \r or \n
// is one too.
static std::vector<UnicodeString> SplitLines(const UnicodeString& t) {
  std::vector<UnicodeString> lines;
  size_t start = 0;
  for (size_t i = 0; i <= t.size(); ++i) {
    if (i == t.size() || t[i] == u'\n' || t[i] == u'\r') {
      lines.push_back(t.substr(start, i - start));
      if (i < t.size() && t[i] == u'\r' && i + 1 < t.size() && t[i + 1] == u'\n') ++i;
      start = i + 1;
    }
  }
  return lines;
}

// All lines get the height of the tallest one. With a rectangle 100 high, two lines of height 20
// and a gap of 4, top is (100 - 40 - 4) / 2 = 28 and the lines stand at 28 and 52. Text higher
// than the rectangle starts above it.
void DrawTextCentered(TCanvas* c, const UnicodeString& text, const TRect& r, int gap) {
  if (!c || text.empty()) return;
  std::vector<UnicodeString> lines = SplitLines(text);
  int n = int(lines.size()), h = 0;
  for (auto& l : lines) h = std::max(h, c->TextHeight(l));
  int top = r.Top + (r.Bottom - r.Top - n * h - (n - 1) * gap) / 2;
  for (int k = 0; k < n; ++k)
    c->TextOut(r.Left + (r.Right - r.Left - c->TextExtent(lines[size_t(k)]).cx) / 2, top + k * (h + gap),
               lines[size_t(k)]);
}

// Both directions halve the range of possible cuts, measuring the candidate together with the
// ellipsis, which assumes that a longer piece is never narrower. Without a canvas the text comes
// back uncut.
UnicodeString FitTextToWidth(TCanvas* c, int w, const UnicodeString& t, bool keepStart) {
  if (!c || c->TextWidth(t) <= w) return t;
  const UnicodeString ellipsis(1, platform::AnsiCharToWide(0x85));
  int n = int(t.size());
  if (keepStart) {
    // Bounds: 1 assumed to fit, n - 1 assumed not to; texts of 1 to 3 characters have nothing
    // to search and keep their first character.
    int a1 = 1, a0 = n - 1;
    while (a0 - a1 > 1) {
      int k = a1 + (a0 - a1) / 2;
      if (c->TextWidth(t.substr(0, size_t(k)) + ellipsis) > w) a0 = k;
      else a1 = k;
    }
    // The min matters for an empty text, which gets this far when w is negative.
    return t.substr(0, size_t(std::min(a1, n))) + ellipsis;
  }
  // 1-based start of the kept tail: 1 assumed too wide, n - 1 (the last two) assumed to fit.
  int b0 = 1, b1 = std::max(1, n - 1);
  // For 10 characters the first probe is k = 9 - 8 / 2 = 5, the tail from the fifth character on.
  // If it fits, b1 moves down to 5 to try longer tails, otherwise b0 moves up.
  while (b1 - b0 > 1) {
    int k = b1 - (b1 - b0) / 2;
    if (c->TextWidth(ellipsis + t.substr(size_t(k - 1))) > w) b0 = k;
    else b1 = k;
  }
  return ellipsis + t.substr(size_t(b1 - 1));
}

UnicodeString PadToTextWidth(const UnicodeString& text, TCanvas* c) {
  if (text.empty() || !c) return {};
  int target = c->TextWidth(text);
  UnicodeString run;
  int width = 0;
  // The loop ends because every added blank widens the run; a text of width 0 skips it and gives
  // an empty run.
  while (width < target) {
    run += u' ';
    width = c->TextWidth(run);
  }
  if (width == target) return run;
  UnicodeString below = run.substr(0, run.size() - 1);
  int dBelow = target - c->TextWidth(below), dAbove = width - target;
  // With blanks 4 wide and a text 10 wide, the runs of 8 and 12 are equally far off; a tie takes
  // the longer one.
  return dBelow < dAbove ? below : run;
}

void LockRedraw(TWinControl* control) {
  if (control) control->Perform(platform::WM_SETREDRAW, 0, 0);
}
// Repainting is switched on first, because what changed while it was off has not been painted and
// RedrawAll must be able to show it. Locks are not counted here: one unlock ends several locks.
void UnlockRedraw(TWinControl* control) {
  if (!control) return;
  control->Perform(platform::WM_SETREDRAW, 1, 0);
  control->RedrawAll();
}

int CompareControlsByPosition(const TControl* a, const TControl* b) {
  if (a->Top() != b->Top()) return a->Top() < b->Top() ? -1 : 1;
  if (a->Left() != b->Left()) return a->Left() < b->Left() ? -1 : 1;
  return 0;
}
// A control without a window has no tab order and counts as -1, ahead of tab order 0. Two of them
// compare equal and keep their order in a stable sort.
int CompareControlsByTabOrder(const TControl* a, const TControl* b) {
  auto* wa = dynamic_cast<const TWinControl*>(a);
  auto* wb = dynamic_cast<const TWinControl*>(b);
  int ta = wa ? wa->TabOrder() : -1, tb = wb ? wb->TabOrder() : -1;
  return ta - tb;
}
int CompareControlsByTag(const TComponent* a, const TComponent* b) {
  return int32_t(uint32_t(a->Tag()) - uint32_t(b->Tag()));
}

// The return value counts the matches of this call, while sorting and reversing work on the whole
// list, including entries the caller had put there before. A bad pattern throws before the list is
// touched.
int CollectControls(TWinControl* parent, std::vector<TControl*>* list, int flags, TControlClass cls,
                    const UnicodeString& pattern, const TRect& area) {
  if (!parent) return 0;
  std::unique_ptr<platform::RegEx> re;
  if (!pattern.empty()) {
    re = std::make_unique<platform::RegEx>(pattern);
    if (!re->IsCompiled()) throw platform::Exception(u"Invalid pattern: " + re->ErrorText());
  }
  // Children in the platform's order: the non-windowed controls first, then the windowed ones,
  // each group in the order they were added.
  std::vector<TControl*> children;
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < parent->ControlCount(); ++i) {
      TControl* c = parent->Controls(i);
      if ((dynamic_cast<TWinControl*>(c) != nullptr) == (pass == 1)) children.push_back(c);
    }
  int count = 0;
  for (TControl* c : children) {
    if (cls && !cls(c)) continue;
    if (re && !re->IsMatch(c->Name())) continue;
    if (area.Left >= 0 &&
        !(c->Left() >= area.Left && c->Top() >= area.Top && c->Left() < area.Right && c->Top() < area.Bottom))
      continue;
    if (list) list->push_back(c);
    ++count;
  }
  if (list) {
    // The sorts are stable and run one after the other, so the last one is the main key: with
    // position and tag both set, controls are ordered by tag and those of equal tag by position.
    auto sortBy = [&](auto cmp) {
      std::stable_sort(list->begin(), list->end(), [&](TControl* a, TControl* b) { return cmp(a, b) < 0; });
    };
    if (flags & COLLECT_BY_POSITION) sortBy(CompareControlsByPosition);
    if (flags & COLLECT_BY_TABORDER) sortBy(CompareControlsByTabOrder);
    if (flags & COLLECT_BY_TAG) sortBy([](TControl* a, TControl* b) { return CompareControlsByTag(a, b); });
    if (flags & COLLECT_REVERSE) ReverseList(*list);
  }
  return count;
}

int CountCheckedBoxes(const std::vector<TControl*>& list, bool onlyEnabled) {
  int n = 0;
  for (TControl* c : list) {
    bool on = false;
    if (auto* cb = dynamic_cast<TCheckBox*>(c)) on = cb->Checked();
    else if (auto* ts = dynamic_cast<TToggleSwitch*>(c)) on = ts->IsOn();
    else continue;
    if (on && (!onlyEnabled || c->Enabled())) ++n;
  }
  return n;
}

// The loop stops at the topmost control without adding its Left and Top, so the form's place on
// the screen stays out. A button at (10, 5) on a panel at (20, 30) of the form gives (30, 35).
TPoint ControlPosInForm(const TControl* control) {
  TPoint p;
  for (const TControl* c = control; c && c->Parent(); c = c->Parent()) {
    p.X += c->Left();
    p.Y += c->Top();
  }
  return p;
}
// The right and bottom edges lie outside: a control at 10 with width 5 covers 10 to 14.
bool PointInControl(const TControl* control, TPoint p) {
  TPoint o = ControlPosInForm(control);
  return p.X >= o.X && p.X < o.X + control->Width() && p.Y >= o.Y && p.Y < o.Y + control->Height();
}
TPoint CursorPosInControl(const TControl* control) { return control->ScreenToClient(MouseCursorPos()); }
TPoint CursorPosInMainForm() {
  TPoint p = MouseCursorPos();
  return Application->MainForm() ? Application->MainForm()->ScreenToClient(p) : p;
}

void CopyComponent(TControl* dest, TControl* src) {
  if (!dest || !src) return;
  UnicodeString srcName = src->Name(), destName = dest->Name();
  try {
    // Under a temporary name, so that two components of one owner never share a name.
    src->SetName(u"ZezerNomTemporaire78453");
    // The destructor gives the source its name back on every way out of the block, on an exception
    // before the handler runs. On success it runs after dest has its own name again.
    struct Restore {
      TControl* c;
      UnicodeString n;
      ~Restore() { c->SetName(n); }
    } restore{src, srcName};
    CopyComponentProperties(dest, src);
    dest->SetName(destName);
  } catch (const platform::Exception&) {
    dest->SetName(destName);
    LogIfPresent(u"LibGen", __LINE__, u"CopyComponent", u"Object recopy failed!", LOG_ERROR, srcName, -1);
  } catch (const std::exception&) {
    dest->SetName(destName);
    LogIfPresent(u"LibGen", __LINE__, u"CopyComponent", u"Object recopy failed!", LOG_ERROR, srcName, -1);
  }
}

void CopyTabLook(TPageControl* dest, const TPageControl* src) {
  if (!dest || !src) return;
  dest->SetTabPosition(src->TabPosition());
  dest->SetAlign(src->Align());
  dest->SetHeight(src->Height());
  dest->SetWidth(src->Width());
  dest->SetTabHeight(src->TabHeight());
  dest->SetTabWidth(src->TabWidth());
  dest->SetOwnerDraw(src->OwnerDraw());
  dest->SetImages(src->Images());
}

// The ui:: prefix is needed: with the using directive above, the bare name would be ambiguous
// between this function and the one in ui.
int HScrollArrowWidth() { return ui::HScrollArrowWidth(); }
int VScrollBarWidth() { return ui::VScrollBarWidth(); }
bool IsKeyDown(uint16_t vk) { return IsVirtualKeyDown(vk); }

// The list must be sorted in the order of std::less, which is defined even for pointers into
// unrelated objects, where a plain < is not. Of equal entries the first index is returned.
int FindPointerSorted(const std::vector<const void*>& list, const void* p) {
  auto it = std::lower_bound(list.begin(), list.end(), p, std::less<const void*>());
  return it != list.end() && *it == p ? int(it - list.begin()) : -1;
}
