/*
 * Drives one table from several threads to check per-thread registration, row locks and reads that
 * overlap file growth. A thread needs a record with the table before it can reach rows, and
 * OpenTest already gives the main thread one. The main thread usually inserts rows, hands their
 * RowIds to other threads, joins them and then checks what they left behind. Two locks are in
 * play: the table lock, held for a short scope around row access, and the row lock, which stays
 * with a thread id between such scopes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <future>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/Logs.h"
#include "tests/cachedb/dbl_fixture.h"

using namespace dbltest;
using namespace dbl;
namespace fs = std::filesystem;

namespace {

class Threads : public TableTest {};

// Runs fn on a new thread registered with the table, unregistering at the end.
template <class Fn>
std::thread Worker(TDBLiteTable& t, Fn fn) {
  // The table is captured by reference, so the caller must join before it goes away. A failed
  // ASSERT inside fn returns from fn only, so the thread still unregisters.
  return std::thread([&t, fn] {
    t.RegisterThread();
    fn();
    t.UnregisterThread();
  });
}

TEST_F(Threads, RegistrationAndUnregisteredAccess) {
  auto t = OpenTest();
  const RowId r = Insert(*t, {.key = 1});
  t->RegisterThread();  // twice: one record
  EXPECT_EQ(t->Map().ThreadViewCount(), 1u);
  // A plain thread instead of Worker, so that it has no record. Taking the shared lock still
  // works; it is RowAt that throws.
  std::thread([&] {
    TDBLiteShared s(*t);
    try {
      t->RowAt(r);
      ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "map::at:  key not found");
    }
  }).join();
  // 0 means a record was removed, 1 that the thread had none.
  EXPECT_EQ(t->UnregisterThread(), 0);
  EXPECT_EQ(t->UnregisterThread(), 1);
  EXPECT_EQ(t->UnregisterThread(123456), 1);
  {
    TDBLiteShared s(*t);
    EXPECT_THROW(t->FindRow64(0, 1), std::out_of_range);
  }
  t->RegisterThread();
  TDBLiteShared s(*t);
  EXPECT_EQ(t->RowIdOf(t->FindRow64(0, 1)), r);
}

TEST_F(Threads, RowLockBasics) {
  auto t = OpenTest();
  const RowId r = Insert(*t, {.key = 1});
  const RowId locked = Insert(*t, {.key = 2}, 0, true);
  EXPECT_FALSE(t->LockRow(0, 0));
  // With -1 a held row is refused, while 0 waits for it up to the table's bound.
  EXPECT_TRUE(t->LockRow(r, -1));
  EXPECT_EQ(H(*t).Status(), 'R');
  std::thread([&] {
    t->RegisterThread();
    EXPECT_FALSE(t->LockRow(r, -1));       // held by the main thread
    EXPECT_FALSE(t->LockRow(locked, -1));  // inserted locked
    // The answer tells whether the row was locked at the time of the call, not whether this call
    // released it.
    EXPECT_TRUE(t->UnlockRow(r, false));   // was locked; not ours, so it stays
    EXPECT_FALSE(t->LockRow(r, -1));
    EXPECT_TRUE(t->UnlockRow(r, true));    // forced
    EXPECT_TRUE(t->LockRow(r, -1));
    EXPECT_TRUE(t->UnlockRow(r, false));
    t->UnregisterThread();
  }).join();
  EXPECT_FALSE(t->UnlockRow(r, false));  // free now
  EXPECT_TRUE(t->UnlockRow(locked, false));
  {
    TDBLiteExclusive x(*t);
    t->DeleteRow(t->RowAt(608));  // first row: a free place
  }
  // A free place holds no live row, so even a forced unlock answers false.
  EXPECT_FALSE(t->UnlockRow(608, true));
}

// A row held by a running thread that never lets go: a waiting locker gives up after the
// table's bound with a warning naming the table, the row and the holder.
TEST_F(Threads, WaitForAHeldRowIsBounded) {
  const fs::path logDir = tmp() / "log";
  fs::create_directories(logDir);
  auto log = std::make_unique<TLogs>(3, false, platform::FromUtf8(logDir.string()), platform::GetSystemTimeAsFileTime());
  Logs = log.get();
  auto t = OpenTest();
  t->RowLockWaitMs = 300;
  const RowId r = Insert(*t, {.key = 1}, 0, true);  // held by this thread for the whole test
  const uint32_t holder = platform::GetCurrentThreadId();
  auto waiter = std::async(std::launch::async, [&] {
    t->RegisterThread();
    const uint64_t start = platform::GetTickCount64();
    const bool got = t->LockRow(r, 0);
    const uint64_t waited = platform::GetTickCount64() - start;
    t->UnregisterThread();
    return std::make_pair(got, waited);
  });
  // The 20 seconds only catch a hang. The future of std::async blocks in its destructor until the
  // thread ends, so the row must be released here or the test would never finish.
  if (waiter.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the locker still waits";
    t->UnlockRow(r, false);  // lets it end
  }
  const auto [got, waited] = waiter.get();
  EXPECT_FALSE(got);
  EXPECT_GE(waited, 300u);
  // Giving up takes nothing from the holder.
  EXPECT_EQ(RowLockHolder(Row(*t, r)), holder);
  const std::string bytes = ztest::ReadFileBytes(logDir / "Logs.dat");
  // The global pointer is cleared before the logger is destroyed, so it never points at a dead
  // object.
  Logs = nullptr;
  log.reset();
  // Two leading bytes are skipped below; with a shorter file the size minus 2 would wrap around.
  ASSERT_GE(bytes.size(), 2u);
  const std::string text = platform::ToUtf8(platform::FromUtf16LEBytes(reinterpret_cast<const uint8_t*>(bytes.data()) + 2, bytes.size() - 2));
  EXPECT_NE(text.find("Row lock wait timed out."), std::string::npos) << text;
  // The RowId is written in hex: the first row, at 608, appears as 0x260.
  EXPECT_NE(text.find("Table=T RowId=0x" + platform::ToUtf8(IntToHex(uint32_t(r), 1)) + " Holder=" + std::to_string(holder)),
            std::string::npos) << text;
}

// A holder thread that ended without letting go: the next locker takes the row over at once.
TEST_F(Threads, LockOfAnEndedThreadIsTakenOver) {
  auto t = OpenTest();
  const RowId r = Insert(*t, {.key = 1});
  uint32_t gone = 0;
  Worker(*t, [&] {
    gone = platform::GetCurrentThreadId();
    EXPECT_TRUE(t->LockRow(r, 0));
  }).join();
  // Unregistering and ending did not release the row; its header still names the ended thread.
  ASSERT_EQ(RowLockHolder(Row(*t, r)), gone);
  auto taker = std::async(std::launch::async, [&] {
    t->RegisterThread();
    const bool got = t->LockRow(r, 0);
    const uint32_t me = platform::GetCurrentThreadId();
    t->UnregisterThread();
    return std::make_pair(got, me);
  });
  if (taker.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the locker still waits";
    // Forced, because the holder is another thread and an ordinary unlock would leave the row
    // held.
    t->UnlockRow(r, true);
  }
  const auto [got, me] = taker.get();
  EXPECT_TRUE(got);
  EXPECT_EQ(RowLockHolder(Row(*t, r)), me);
}

TEST_F(Threads, WaitingLockerGetsTheRowWhenReleased) {
  auto t = OpenTest();
  const RowId r = Insert(*t, {.key = 1}, 0, true);
  std::atomic<bool> got{false};
  std::thread w = Worker(*t, [&] {
    EXPECT_TRUE(t->LockRow(r, 0));
    got = true;
    EXPECT_TRUE(t->UnlockRow(r, false));
  });
  // Gives the worker time to start waiting. If it is slower, the next check still holds, because
  // got is set only after the lock is obtained.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(got.load());
  EXPECT_TRUE(t->UnlockRow(r, false));
  w.join();
  EXPECT_TRUE(got.load());
}

TEST_F(Threads, RacingLockersExcludeEachOther) {
  auto t = OpenTest();
  std::vector<RowId> rows;
  for (uint32_t k = 1; k <= 3; ++k) rows.push_back(Insert(*t, {.key = k}));
  constexpr int kThreads = 6, kRounds = 300;
  std::atomic<int> inside[3] = {0, 0, 0};
  std::atomic<int> violations{0};
  std::vector<std::thread> ws;
  for (int i = 0; i < kThreads; ++i)
    ws.push_back(Worker(*t, [&, i] {
      std::mt19937 rng{uint32_t(i)};
      for (int n = 0; n < kRounds; ++n) {
        const int k = int(rng() % 3);
        // The row is locked before the table lock is taken. Waiting for a row while holding the
        // table lock would keep the row's holder from making its update.
        ASSERT_TRUE(t->LockRow(rows[size_t(k)], 0));
        // fetch_add answers the earlier count, so anything but 0 means another thread is between
        // its LockRow and UnlockRow.
        if (inside[k].fetch_add(1) != 0) ++violations;
        {
          // The holder updates the row under the exclusive lock while holding the row.
          TDBLiteExclusive x(*t);
          uint8_t* row = t->RowAt(rows[size_t(k)]);
          EXPECT_EQ(RowLockHolder(row), platform::GetCurrentThreadId());
          t->WriteInt(row, 2, t->ReadInt(row, 2) + 1);
        }
        // Lowered before the unlock; the other way round, the next holder could still see 1 and
        // count a false violation.
        inside[k].fetch_sub(1);
        ASSERT_TRUE(t->UnlockRow(rows[size_t(k)], false));
      }
    }));
  for (auto& w : ws) w.join();
  EXPECT_EQ(violations.load(), 0);
  TDBLiteShared s(*t);
  uint64_t total = 0;
  for (RowId r : rows) total += t->ReadInt(t->RowAt(r), 2);
  // 6 threads of 300 rounds make 1800 increments; a lost update would leave the sum smaller.
  EXPECT_EQ(total, uint64_t(kThreads * kRounds));
  for (RowId r : rows) EXPECT_EQ(RowLockHolder(t->RowAt(r)), 0u);
}

// Readers look rows up under the shared lock while writers insert (growing the file and
// unmapping every view) and other threads register and unregister.
TEST_F(Threads, ReadersWritersAndRegistrationsTogether) {
  // 600 rows with 3000 data bytes each need over 1.8 million bytes, so a file starting at 40000
  // has to grow while the readers run.
  auto t = OpenTest(false, 40000);
  constexpr uint32_t kRows = 600;
  std::atomic<uint32_t> inserted{0};
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> ws;
  for (int w = 0; w < 2; ++w)
    ws.push_back(Worker(*t, [&, w] {
      // One writer takes the odd keys and the other the even ones, so no key comes twice and a
      // null from InsertRow is an error.
      for (uint32_t k = uint32_t(w) + 1; k <= kRows; k += 2) {
        auto d = Build({.key = k, .group = k % 7, .owner = uint16_t(k)}, 3000);
        {
          TDBLiteExclusive x(*t);
          if (!t->InsertRow(d.data(), 3000, false)) ++wrong;
        }
        // Counted even after a refusal, so that the main thread's wait for kRows ends.
        inserted.fetch_add(1);
      }
    }));
  for (int r = 0; r < 3; ++r)
    ws.push_back(Worker(*t, [&, r] {
      std::mt19937 rng{uint32_t(r) + 100};
      while (!stop.load()) {
        const uint32_t k = rng() % kRows + 1;
        {
          TDBLiteShared s(*t);
          // A key not inserted yet gives null, which is no error here; only a row with wrong
          // contents counts.
          if (uint8_t* row = t->FindRow64(0, k)) {
            if (t->ReadInt(row, 0) != k || t->ReadInt(row, 3) != (k & 0xFFFF)) ++wrong;
          }
          TDBLiteKeyIterator it;
          while (uint8_t* row = t->FindNextRowNonUnique(2, k % 7, it))
            if (t->ReadInt(row, 2) != k % 7) ++wrong;
        }
        // Callers hold the table lock briefly, with gaps in between.
        std::this_thread::sleep_for(std::chrono::microseconds(20));
      }
    }));
  ws.push_back(std::thread([&] {
    while (!stop.load()) {
      t->RegisterThread();
      {
        // The inner scope gives the shared lock back before the thread drops its record.
        TDBLiteShared s(*t);
        t->FindRow64(0, 1);
      }
      t->UnregisterThread();
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
  }));
  while (inserted.load() < kRows) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Set only once both writers are through, so the readers and the registering thread keep running
  // during the growth.
  stop = true;
  for (auto& w : ws) w.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(t->RowCount(), kRows);
  EXPECT_GT(t->Map().MappedSize, 40000);
  EXPECT_EQ(H(*t).Status(), 'R');
  TDBLiteShared s(*t);
  for (uint32_t k = 1; k <= kRows; ++k) ASSERT_NE(t->FindRow64(0, k), nullptr) << k;
}

}  // namespace
