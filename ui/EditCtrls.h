// Edits with a label of their own, and labels that carry links.
#pragma once
#include <functional>
#include <vector>
#include "ui/StdCtrls.h"

namespace ui {

class TPopupMenu;

enum TLabelPosition { lpAbove, lpBelow, lpLeft, lpRight };

// An edit with its caption label beside it; the label follows the edit's place, visibility and
// enabled state.
class TLabeledEdit : public TEdit {
 public:
  explicit TLabeledEdit(TComponent* owner);
  const char* ClassName() const override { return "TLabeledEdit"; }
  UI_NEW_INSTANCE(TLabeledEdit)
  TLabel* EditLabel() const { return label_; }
  TLabelPosition LabelPosition() const { return position_; }
  void SetLabelPosition(TLabelPosition v);
  int LabelSpacing() const { return spacing_; }
  void SetLabelSpacing(int v);

  void SetParent(TWinControl* p) override;
  void SetBounds(int l, int t, int w, int h) override;
  void SetVisible(bool v) override;
  void SetEnabled(bool v) override;

 private:
  void PlaceLabel();
  TLabel* label_;
  TLabelPosition position_ = lpAbove;
  int spacing_ = 3;
};

// A label whose caption holds links written <a href="address">text</a>; the rest is plain text.
class TLinkLabel : public TGraphicControl {
 public:
  struct Segment {
    UnicodeString Text;
    UnicodeString Href;  // empty for plain text
    bool IsLink = false;
    TRect Bounds;  // where it was last drawn
  };
  explicit TLinkLabel(TComponent* owner);
  const char* ClassName() const override { return "TLinkLabel"; }
  UI_NEW_INSTANCE(TLinkLabel)
  // The caption cut into plain and link segments.
  const std::vector<Segment>& Segments() const { return segments_; }
  // The caption as shown (markup dropped).
  UnicodeString DisplayText() const;
  int LinkCount() const;
  // Runs OnLinkClick for link `index` as a user's click on it would.
  void ClickLink(int index);
  void AdjustSize() override;
  void WidgetMouse(int kind, TMouseButton b, TShiftState s, int x, int y) override;

  std::function<void(TObject* Sender, const UnicodeString& Link)> OnLinkClick;

 protected:
  void TextChanged() override;
  void Paint(TCanvas& c) override;

 private:
  void Layout();
  std::vector<Segment> segments_;
};

// Cuts `<a href="...">...</a>` markup into segments (exposed for tests).
std::vector<TLinkLabel::Segment> ParseLinkMarkup(const UnicodeString& caption);

}  // namespace ui
