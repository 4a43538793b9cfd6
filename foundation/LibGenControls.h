// Controls and drawing helpers: image-list drawing, text fitting and centring, redraw locks,
// collecting and ordering child controls, positions, cloning a component's settings.
#pragma once
#include <cstdint>
#include <vector>
#include "platform/text.h"
#include "ui/ComCtrls.h"
#include "ui/Controls.h"
#include "ui/ImgList.h"

// Mode 0 draws the image as is, 1 alpha-blends it, 2 blends only when it has a transparent pixel.
void DrawImageListItem(ui::TImageList* list, int index, ui::TCanvas* canvas, const ui::TRect& rect, int mode);
// Draws the lines of text centred in rect, `gap` pixels between lines.
void DrawTextCentered(ui::TCanvas* canvas, const UnicodeString& text, const ui::TRect& rect, int gap);
// The text when it fits in `width`; otherwise cut with the ellipsis, keeping its start or its end.
UnicodeString FitTextToWidth(ui::TCanvas* canvas, int width, const UnicodeString& text, bool keepStart);
// A run of blanks whose width is nearest to the text's width.
UnicodeString PadToTextWidth(const UnicodeString& text, ui::TCanvas* canvas);

void LockRedraw(ui::TWinControl* control);
void UnlockRedraw(ui::TWinControl* control);

// Class test for CollectControls: &IsControlOf<ui::TLabel>.
using TControlClass = bool (*)(const ui::TControl*);
template <class T>
bool IsControlOf(const ui::TControl* c) {
  return dynamic_cast<const T*>(c) != nullptr;
}
enum : int { COLLECT_REVERSE = 1, COLLECT_BY_POSITION = 2, COLLECT_BY_TABORDER = 4, COLLECT_BY_TAG = 8 };
// Counts (and lists, when list is not null) the children of parent that pass the class, the
// name pattern (a regular expression found anywhere in Name) and the area (ignored when its
// Left is negative; only the top-left corner is tested); then sorts and reverses by the flags.
int CollectControls(ui::TWinControl* parent, std::vector<ui::TControl*>* list, int flags, TControlClass cls,
                    const UnicodeString& pattern, const ui::TRect& area);
int CompareControlsByPosition(const ui::TControl* a, const ui::TControl* b);
int CompareControlsByTabOrder(const ui::TControl* a, const ui::TControl* b);
int CompareControlsByTag(const ui::TComponent* a, const ui::TComponent* b);
template <class T>
void ReverseList(std::vector<T>& list) {
  size_t n = list.size();
  for (size_t i = 0; i < n / 2; ++i) std::swap(list[i], list[n - 1 - i]);
}
// Check boxes that are checked and toggle switches that are on; optionally enabled ones only.
int CountCheckedBoxes(const std::vector<ui::TControl*>& list, bool onlyEnabled);

ui::TPoint ControlPosInForm(const ui::TControl* control);
bool PointInControl(const ui::TControl* control, ui::TPoint p);
ui::TPoint CursorPosInControl(const ui::TControl* control);
ui::TPoint CursorPosInMainForm();

// Copies the source's settings (and the children it owns) onto dest; failures are logged.
void CopyComponent(ui::TControl* dest, ui::TControl* src);
void CopyTabLook(ui::TPageControl* dest, const ui::TPageControl* src);

int HScrollArrowWidth();
int VScrollBarWidth();
bool IsKeyDown(uint16_t vk);
// Binary search by address in a list sorted by address: the index, or -1.
int FindPointerSorted(const std::vector<const void*>& list, const void* p);
