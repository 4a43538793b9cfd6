#include <gtest/gtest.h>

#include "startup/InitExe.h"

namespace {

TEST(InitExeTest, CacheCleaningIsScheduledThirtyDaysAheadAndRunsOnceDue) {
  struct Case {
    uint32_t now;
    int32_t next;
    int32_t days;
    int32_t wantDays;
    int32_t wantNext;
  };
  const Case cases[] = {
      {1000000, 0, 90, 0, 1000000 + 2592000},         // first run: only scheduled
      {1000000, 999999, 90, 90, 1000000 + 2592000},   // one second past: cleaning, next in 30 days
      {1000000, 1000000, 90, 0, 1000000},             // due now: not yet
      {1000000, 1000001, 90, 0, 1000001},             // still ahead
  };
  for (const Case& c : cases) {
    int32_t next = c.next;
    EXPECT_EQ(ScheduleCacheCleaningAt(c.now, next, c.days), c.wantDays) << c.next;
    EXPECT_EQ(next, c.wantNext) << c.next;
  }
}

TEST(InitExeTest, AlreadyRunningTextFollowsThePrimaryLanguage) {
  EXPECT_EQ(AlreadyRunningTextFor(12), u"ZKW est déjà démarré.\r\n\r\nUne seule instance peut être exécutée à la fois.");
  EXPECT_EQ(AlreadyRunningTextFor(7),
            u"ZKW wurde schon gestartet.\r\n\r\nPro Lizenz kann nur eine Instanz ausgeführt werden.");
  for (int32_t other : {9, 13, 0})
    EXPECT_EQ(AlreadyRunningTextFor(other), u"ZKW has already started.\r\n\r\nOnly one instance at a time can be executed.");
}

}  // namespace
