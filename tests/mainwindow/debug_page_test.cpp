// The service page's bit calculator and hide button.
#include <utility>

#include "cachedb/DBLiteDesc.h"
#include "startup/PrepareDB.h"
#include "tests/mainwindow/main_fixture.h"

using namespace mwtest;

namespace {

// Checks the service page of the main window: the bit calculator, the button that hides the page,
// and the grids that show the cache tables. The calculator is fed through its two edit fields, and
// its five output lines are compared character by character with lines built here. The grid test
// needs the database object ready before the window is made, since creation connects the tables
// with the grids.
class DebugPageTest : public MainWindowTest {};

std::string Bin(uint64_t v) {
  std::string s;
  // All 64 digits from the highest bit down, with leading zeros. The shift binds tighter than the
  // &, so each round isolates a single bit.
  for (int i = 63; i >= 0; --i) s += (v >> i & 1) ? '1' : '0';
  return s;
}

TEST_F(DebugPageTest, BitCalculatorTable) {
  Make();
  struct Case {
    const char16_t *a, *b;
    // 0 is XOR, 1 is AND and 2 is OR.
    int op;
    const char *digitsA, *digitsB;
    uint64_t va, vb, r;
    const char* label;
  } cases[] = {
      {u"ff", u"0x0f", 0, "00000000000000ff", "000000000000000f", 0xff, 0x0f, 0xf0, "XOR :"},
      {u"ff", u"0f", 1, "00000000000000ff", "000000000000000f", 0xff, 0x0f, 0x0f, "AND :"},
      {u"255", u"1", 0, "0000000000000255", "0000000000000001", 0x255, 0x1, 0x254, "XOR :"},
      {u"ffffffffffffffff", u"1", 1, "ffffffffffffffff", "0000000000000001", ~0ull, 1, 1, "AND :"},
      {u"f0", u"0f", 2, "00000000000000f0", "000000000000000f", 0xf0, 0x0f, 0xff, "OR  :"},
  };
  // The input is read as hexadecimal with or without 0x, so "255" means 0x255 and XOR with 1 gives
  // 0x254, not 254. OR is reached by calling DebugBitCalc directly, the others by their buttons.
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.a) + " " + std::to_string(c.op));
    form->leDebugNumberA->SetText(c.a);
    form->leDebugNumberB->SetText(c.b);
    if (c.op == 0) form->bDebugXOR->Click();
    else if (c.op == 1) form->bDebugAND->Click();
    else form->DebugBitCalc(2);
    ui::TStrings* l = form->mDebugDivers->Lines();
    ASSERT_EQ(l->Count(), 5);
    EXPECT_EQ(platform::ToUtf8(l->Strings(0)),
              "           Hex                                        Bin                                     BitSet");
    // The last column is the number of set bits: 0x255 has five.
    EXPECT_EQ(platform::ToUtf8(l->Strings(1)),
              std::string("A:   ") + c.digitsA + "\t" + Bin(c.va) + "\t" + std::to_string(__builtin_popcountll(c.va)));
    EXPECT_EQ(platform::ToUtf8(l->Strings(2)),
              std::string("B:   ") + c.digitsB + "\t" + Bin(c.vb) + "\t" + std::to_string(__builtin_popcountll(c.vb)));
    EXPECT_EQ(platform::ToUtf8(l->Strings(3)), std::string(102, '-'));
    // Sixteen digits and the terminating zero. The result is shown in upper case, the operands in
    // lower case.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(c.r));
    EXPECT_EQ(platform::ToUtf8(l->Strings(4)),
              std::string(c.label) + hex + "\t" + Bin(c.r) + "\t" + std::to_string(__builtin_popcountll(c.r)));
  }
}

TEST_F(DebugPageTest, HideButtonHidesTheTab) {
  Make();
  form->tsDebug->SetTabVisible(true);
  form->bHide_tsDebug->Click();
  EXPECT_FALSE(form->tsDebug->TabVisible());
}

}  // namespace

TEST_F(DebugPageTest, EachCacheTableShowsInItsOwnGridOfTheServicePage) {
  // The database object exists before the window is made, as at start-up.
  std::filesystem::create_directories(tmp() / "DB");
  auto* desc = new TDBLiteDesc(platform::FromUtf8((tmp() / "DB").string()));
  desc->Start(false, {});
  // The database starts in the background, so its state is polled for about 20 seconds at most
  // before the test gives up.
  for (int i = 0; i < 4000 && desc->GetReadyState() == 1; ++i) platform::Sleep(5);
  ASSERT_EQ(desc->GetReadyState(), 0);
  DBLiteDesc = desc;
  TfMain* f = Make();
  const std::pair<TDBLiteTable*, ui::TStringGrid*> expected[] = {
      {desc->TF, f->sgDebugFiles}, {desc->TISH, f->sgDebugISH}, {desc->TVSH, f->sgDebugVSH},
      {desc->TASH, f->sgDebugASH}, {desc->TM, f->sgDebugMETA}};
  for (const auto& [table, grid] : expected) {
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->Parent(), f->tsDebug);
    EXPECT_EQ(table->Grid(), static_cast<void*>(grid));
  }
  // The window's close-down frees the database object.
  form.reset();
  delete DBLiteDesc;
  DBLiteDesc = nullptr;
}
