// The table engine under injected system-call failures.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/errors.h"
#include "tests/cachedb/dbl_fixture.h"
#include "tests/common/fault_injection.h"

using namespace dbltest;
using namespace dbl;
using ztest::Call;

namespace {

// Each fault is aimed at T.dbl and set once the table is open, so building the table is not
// disturbed.
class TableFaults : public TableTest {};

TEST_F(TableFaults, AFullDiskDuringGrowthFailsTheTableAndLosesNothing) {
  ztest::FaultInjector faults;
  auto t = OpenTest(false, V);
  // A row takes its data plus 16 bytes, so 21 rows of 30016 bytes from 608 end at 630944. One more
  // would reach 660960, past the 655360 bytes of the file, so the next insert has to grow it.
  for (uint32_t k = 1; k <= 21; ++k) Insert(*t, {.key = k}, 30000);
  // Clearing the trace here makes the count below cover the growth alone: one call and no second
  // try.
  faults.ClearTrace();
  faults.FailAt(Call::Fallocate, 1, ENOSPC, "T.dbl");
  try {
    t->BeginInsertRow(30000, false);
    FAIL() << "the growth succeeded";
  } catch (const ExceptionEx& e) {
    EXPECT_EQ(e.Code, int32_t(platform::ERROR_DISK_FULL));
    // The detail names the file and what the system said.
    const std::string detail = platform::ToUtf8(e.Details);
    EXPECT_NE(detail.find(PathOf("T")), std::string::npos) << detail;
    EXPECT_NE(detail.find("posix_fallocate"), std::string::npos) << detail;
    EXPECT_NE(detail.find(std::strerror(ENOSPC)), std::string::npos) << detail;
  }
  EXPECT_TRUE(t->Failed());
  EXPECT_EQ(std::filesystem::file_size(PathOf("T")), V);
  EXPECT_EQ(faults.Count(Call::Fallocate, "T.dbl"), 1u);

  // With room on the disk again the table is mapped again and holds every row.
  faults.ClearFaults();
  t->Map().OpenTableMap(0);
  EXPECT_FALSE(t->Failed());
  EXPECT_EQ(H(*t).RowCount(), 21u);
  {
    TDBLiteShared s(*t);
    for (uint32_t k = 1; k <= 21; ++k) EXPECT_NE(t->FindRow64(0, k), nullptr) << k;
  }
  // The 24416 bytes left in the first view cannot hold 30016, so the row starts at the next view.
  EXPECT_EQ(Insert(*t, {.key = 99}, 30000), RowId(V));
  EXPECT_GT(std::filesystem::file_size(PathOf("T")), V);
}

TEST_F(TableFaults, AFailedViewMapIsAnErrorWithItsCause) {
  ztest::FaultInjector faults;
  auto t = OpenTest(false, 2 * V);
  faults.FailAt(Call::Mmap, 1, ENOMEM, "T.dbl");
  try {
    t->Map().MapView(1);
    FAIL() << "the view was mapped";
  } catch (const ExceptionEx& e) {
    EXPECT_EQ(e.Message, u"Error mapping allocation");
    const std::string detail = platform::ToUtf8(e.Details);
    EXPECT_NE(detail.find("mmap \"" + PathOf("T") + "\""), std::string::npos) << detail;
  }
  // The fault strikes one call, so the same view maps at the second try without ClearFaults.
  EXPECT_NE(t->Map().MapView(1), nullptr);
}

}  // namespace
