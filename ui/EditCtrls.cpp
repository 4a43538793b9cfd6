/*
 * Gives an edit box a caption label that follows it, and draws a one-line label with clickable
 * links. The edit passes changes of parent, bounds, visibility and enabled state on to its label.
 * The link label parses its caption into segments when the text changes; measuring, painting and
 * mouse hits all work from that list.
 */
#include "ui/EditCtrls.h"

#include <QFontMetrics>
#include <QPainter>

#include "ui/QtBridge.h"
#include "ui/TextMeasure.h"
#include "ui/Widgets.h"

namespace ui {

// ---- TLabeledEdit

TLabeledEdit::TLabeledEdit(TComponent* owner) : TEdit(owner), label_(new TLabel(this)) {
  label_->SetName(u"SubLabel");
}

void TLabeledEdit::SetLabelPosition(TLabelPosition v) {
  position_ = v;
  PlaceLabel();
}

void TLabeledEdit::SetLabelSpacing(int v) {
  spacing_ = v;
  PlaceLabel();
}

void TLabeledEdit::SetParent(TWinControl* p) {
  // The label is owned by the edit but becomes its sibling in the same parent, which is why
  // PlaceLabel works in the parent's coordinates.
  TEdit::SetParent(p);
  if (label_) {
    label_->SetParent(p);
    PlaceLabel();
  }
}

void TLabeledEdit::SetBounds(int l, int t, int w, int h) {
  TEdit::SetBounds(l, t, w, h);
  PlaceLabel();
}

void TLabeledEdit::SetVisible(bool v) {
  TEdit::SetVisible(v);
  if (label_) label_->SetVisible(v);
}

void TLabeledEdit::SetEnabled(bool v) {
  TEdit::SetEnabled(v);
  if (label_) label_->SetEnabled(v);
}

// With the edit at 100,40 and 21 high, a 50x15 label and spacing 3, lpAbove puts the label at
// 100,22 and lpLeft at 47,43. AdjustSize comes first because these offsets use the label's size.
void TLabeledEdit::PlaceLabel() {
  if (!label_) return;
  label_->AdjustSize();
  const int lw = label_->Width(), lh = label_->Height();
  switch (position_) {
    case lpAbove: label_->SetBounds(Left(), Top() - lh - spacing_, lw, lh); break;
    case lpBelow: label_->SetBounds(Left(), Top() + Height() + spacing_, lw, lh); break;
    case lpLeft: label_->SetBounds(Left() - lw - spacing_, Top() + (Height() - lh) / 2, lw, lh); break;
    case lpRight: label_->SetBounds(Left() + Width() + spacing_, Top() + (Height() - lh) / 2, lw, lh); break;
  }
}

// ---- TLinkLabel

std::vector<TLinkLabel::Segment> ParseLinkMarkup(const UnicodeString& caption) {
  // Text around links becomes plain segments in caption order, empty ones left out. An opening tag
  // without its end bracket, or with no closing tag after it, stays as ordinary text. A link whose
  // href is absent or unquoted is kept with an empty Href.
  std::vector<TLinkLabel::Segment> out;
  UnicodeString plain;
  const auto flush = [&] {
    if (!plain.empty()) out.push_back({plain, u"", false, {}});
    plain.clear();
  };
  size_t i = 0;
  while (i < caption.size()) {
    // <a href="...">text</a>, the attribute in double or single quotes, tag letters in any case.
    if (caption[i] == u'<' && i + 1 < caption.size() && (caption[i + 1] == u'a' || caption[i + 1] == u'A')) {
      const size_t close = caption.find(u'>', i);
      const size_t end = close == UnicodeString::npos ? close : caption.find(u"</", close);
      if (close != UnicodeString::npos && end != UnicodeString::npos) {
        const UnicodeString tag = caption.substr(i, close - i);
        UnicodeString href;
        // Only the search uses the lower-cased copy; the value is cut from the original tag and
        // keeps its case.
        const size_t h = LowerCase(tag).find(u"href=");
        if (h != UnicodeString::npos && h + 5 < tag.size()) {
          const char16_t q = tag[h + 5];
          if (q == u'"' || q == u'\'') {
            const size_t qe = tag.find(q, h + 6);
            if (qe != UnicodeString::npos) href = tag.substr(h + 6, qe - h - 6);
          }
        }
        const size_t endTag = caption.find(u'>', end);
        flush();
        out.push_back({caption.substr(close + 1, end - close - 1), href, true, {}});
        // A closing tag that lacks its end bracket swallows the rest of the caption.
        i = endTag == UnicodeString::npos ? caption.size() : endTag + 1;
        continue;
      }
    }
    plain += caption[i++];
  }
  flush();
  return out;
}

TLinkLabel::TLinkLabel(TComponent* owner) : TGraphicControl(owner) {
  SetParentColor(true);
  widget_->setAttribute(Qt::WA_TranslucentBackground);
  SetBounds(0, 0, 65, 17);
  SetAutoSize(true);
}

UnicodeString TLinkLabel::DisplayText() const {
  UnicodeString s;
  for (const Segment& g : segments_) s += g.Text;
  return s;
}

int TLinkLabel::LinkCount() const {
  int n = 0;
  for (const Segment& g : segments_) n += g.IsLink;
  return n;
}

// The index counts links only, from 0: in text, link, text, link, index 1 is the second link. One
// out of range does nothing.
void TLinkLabel::ClickLink(int index) {
  int n = 0;
  for (const Segment& g : segments_) {
    if (!g.IsLink) continue;
    if (n++ == index) {
      if (OnLinkClick) OnLinkClick(this, g.Href);
      return;
    }
  }
}

void TLinkLabel::TextChanged() {
  segments_ = ParseLinkMarkup(Caption());
  AdjustSize();
  Layout();
  Invalidate();
}

// Segments 30 and 40 wide start at x 0 and 30. Line breaks are flattened here just as in Paint, or
// the click areas would drift from the drawn text.
void TLinkLabel::Layout() {
  int x = 0;
  for (Segment& g : segments_) {
    QString t = QStr(g.Text);
    t.remove(QChar('\r'));
    t.replace(QChar('\n'), QChar(' '));
    const QSize s = MeasureTextLine(*Font(), t);
    g.Bounds = Bounds(x, 0, s.width(), s.height());
    x += s.width();
  }
}

void TLinkLabel::AdjustSize() {
  if (!AutoSize()) return;
  QString t = QStr(DisplayText());
  t.remove(QChar('\r'));
  t.replace(QChar('\n'), QChar(' '));
  const QSize s = MeasureTextLine(*Font(), t);
  SetBounds(Left(), Top(), std::max(1, s.width()), s.height());
}

void TLinkLabel::Paint(TCanvas& c) {
  // The font may have changed since the last text change, so the bounds are computed again before
  // drawing.
  Layout();
  QPainter* p = c.Painter();
  QFont f = Font()->ToQFont();
  QFont lf = f;
  lf.setUnderline(true);
  for (const Segment& g : segments_) {
    QString t = QStr(g.Text);
    t.remove(QChar('\r'));
    t.replace(QChar('\n'), QChar(' '));
    p->setFont(g.IsLink ? lf : f);
    p->setPen(QCol(!Enabled() ? clGrayText : g.IsLink ? RGB(0x00, 0x66, 0xCC) : Font()->Color()));
    p->drawText(QRct(g.Bounds), Qt::AlignLeft | Qt::AlignVCenter, t);
  }
}

void TLinkLabel::WidgetMouse(int kind, TMouseButton b, TShiftState s, int x, int y) {
  TGraphicControl::WidgetMouse(kind, b, s, x, y);
  if (kind != kMouseUp || b != mbLeft || !Enabled()) return;
  for (const Segment& g : segments_)
    if (g.IsLink && g.Bounds.Contains({x, y})) {
      // The loop must end after the handler, which may set a new caption and so replace segments_.
      if (OnLinkClick) OnLinkClick(this, g.Href);
      return;
    }
}

}  // namespace ui
