// The service page's working tools: the bit calculator and the button that hides the page.
#include <bit>
#include <utility>

#include "foundation/Logs.h"
#include "mainwindow/Main.h"

using namespace ui;

namespace {

const UnicodeString kFile = u"MainDebugPage.cpp";

// The text with "0x" in front unless it starts so.
UnicodeString Prefixed(const UnicodeString& text) {
  // The result has at least two characters, which the substr(2) calls in HexValue and DebugBitCalc
  // rely on. An empty field becomes "0x".
  return text.size() >= 2 && text.compare(0, 2, u"0x") == 0 ? text : u"0x" + text;
}

// The prefixed text as a hexadecimal number; false for a text that is not one.
bool HexValue(const UnicodeString& prefixed, uint64_t& value) {
  value = 0;
  const UnicodeString digits = prefixed.substr(2);
  // 16 digits of 4 bits fill the 64-bit value, so a longer text is refused, leading zeros
  // included.
  if (digits.empty() || digits.size() > 16) return false;
  for (char16_t c : digits) {
    int d = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10 : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
    if (d < 0) return false;
    // Each digit moves the earlier ones up by 4 bits: "1F" gives 1, then 16 + 15 = 31.
    value = value << 4 | uint64_t(d);
  }
  return true;
}

UnicodeString Binary(uint64_t v) {
  UnicodeString s(64, u'0');
  // The highest bit comes first: for v = 5, positions 61 and 63 become 1, so the text ends in
  // "101".
  for (int i = 0; i < 64; ++i)
    if (v >> (63 - i) & 1) s[size_t(i)] = u'1';
  return s;
}

UnicodeString PadLeft(const UnicodeString& s, size_t width) {
  // A text already wide enough is returned uncut; the test also keeps the unsigned subtraction
  // from wrapping.
  return s.size() >= width ? s : UnicodeString(width - s.size(), u'0') + s;
}

}  // namespace

void TfMain::BuildDebugPage() {
  auto edit = [this](const char16_t* name, int top, const char16_t* caption) {
    auto* e = new TLabeledEdit(this);
    e->SetName(name);
    e->SetParent(tsDebug);
    e->SetLabelPosition(lpLeft);
    e->SetLabelSpacing(6);
    e->EditLabel()->SetCaption(caption);
    e->SetBounds(60, top, 200, 23);
    return e;
  };
  auto button = [this](const char16_t* name, int left, int top, int width, const char16_t* caption) {
    auto* b = new TButton(this);
    b->SetName(name);
    b->SetCaption(caption);
    b->SetParent(tsDebug);
    b->SetBounds(left, top, width, 25);
    return b;
  };
  leDebugNumberA = edit(u"leDebugNumberA", 12, u"A");
  leDebugNumberB = edit(u"leDebugNumberB", 42, u"B");
  bDebugXOR = button(u"bDebugXOR", 270, 12, 60, u"XOR");
  bDebugAND = button(u"bDebugAND", 270, 42, 60, u"AND");
  bHide_tsDebug = button(u"bHide_tsDebug", 600, 12, 120, u"Hide tsDebug");
  mDebugDivers = new TMemo(this);
  mDebugDivers->SetName(u"mDebugDivers");
  mDebugDivers->SetParent(tsDebug);
  mDebugDivers->SetBounds(16, 80, 900, 140);
  // A result row holds 64 binary digits and must stay on one line for the columns to line up.
  mDebugDivers->SetWordWrap(false);
  int left = 16;
  // Each pair carries the address of a member, so the loop can store the new grid there. A step of
  // 184 with a width of 176 leaves 8 pixels between grids: they start at 16, 200, 384, 568 and
  // 752.
  for (auto [grid, name] : {std::pair{&sgDebugFiles, u"sgDebugFiles"}, {&sgDebugISH, u"sgDebugISH"},
                            {&sgDebugVSH, u"sgDebugVSH"}, {&sgDebugASH, u"sgDebugASH"},
                            {&sgDebugMETA, u"sgDebugMETA"}}) {
    auto* g = new TStringGrid(this);
    g->SetName(name);
    g->SetParent(tsDebug);
    g->SetBounds(left, 232, 176, 200);
    left += 184;
    *grid = g;
  }
  bDebugXOR->OnClick = [this](TObject*) { DebugBitCalc(0); };
  bDebugAND->OnClick = [this](TObject*) { DebugBitCalc(1); };
  // Hides the tab alone; the page and its controls stay in place.
  bHide_tsDebug->OnClick = [this](TObject*) { tsDebug->SetTabVisible(false); };
}

// Operation 0 is XOR, 1 is AND and any other value is OR; the page's two buttons pass 0 and 1. For
// C and A the results are 6, 8 and E, with 2, 1 and 3 bits set.
void TfMain::DebugBitCalc(int32_t operation) {
  const UnicodeString ta = Prefixed(leDebugNumberA->Text()), tb = Prefixed(leDebugNumberB->Text());
  uint64_t a = 0, b = 0;
  if (!HexValue(ta, a) || !HexValue(tb, b))
    LogIfPresent(kFile, __LINE__, u"DebugBitCalc", u"Not a hexadecimal number, read as 0", LOG_WARNING,
                 ta + u" " + tb);
  const uint64_t r = operation == 0 ? a ^ b : operation == 1 ? (a & b) : (a | b);
  // Each label has four characters, so with its colon it is as wide as the "A:   " and "B:   "
  // heads.
  const UnicodeString label = operation == 0 ? u"XOR " : operation == 1 ? u"AND " : u"OR  ";
  auto line = [](const UnicodeString& head, const UnicodeString& digits, uint64_t v) {
    return head + PadLeft(digits, 16) + u"\t" + Binary(v) + u"\t" + IntToStr(std::popcount(v));
  };
  mDebugDivers->Clear();
  TStrings* lines = mDebugDivers->Lines();
  lines->Add(u"           Hex                                        Bin                                     BitSet");
  // Shows the typed digits without the prefix, cut to 16 so an overlong text cannot push the other
  // columns aside. The binary column and the bit count come from the parsed value.
  lines->Add(line(u"A:   ", ta.substr(2, 16), a));
  lines->Add(line(u"B:   ", tb.substr(2, 16), b));
  lines->Add(UnicodeString(102, u'-'));
  lines->Add(line(label + u":", IntToHex(r, 16), r));
}
