// Two in-process measurements on 10^6 rows, each interleaved with its peer and reported as the
// median of several runs:
//  - bulk work on rows shaped like the file table (16-byte unique key, 112-byte rows): insert
//    every row, find every row by its key, read one field of each, update each row found by
//    its key; the same workload on SQLite (one transaction, journal_mode=OFF, synchronous=OFF,
//    WITHOUT ROWID table keyed by a 16-byte blob);
//  - reopening a closed file table (its real declaration: unique path key, non-unique checksum
//    index): a level-2 open (map, header and row-chain check, index build) against a plain
//    sequential read of the same file.
// Usage: bench_cachedb [rows] [folder] [runs] [reopen]  (reopen: the second measurement only)
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_temp.h"
#include "cachedb/CacheTables.h"
#include "cachedb/DBLite.h"
#include "cachedb/DBLiteCheck.h"
#include "platform/file.h"
#include "tests/cachedb/file_table_shape.h"

namespace {

// The tests' file-shaped table without the index on "Sum": the SQLite peer keeps the key's
// index alone, so both sides keep one index up to date.
const auto kFields = [] {
  std::array<TDBLiteField, dbltest::kFileFieldCount> f;
  std::copy(std::begin(dbltest::kFileFields), std::end(dbltest::kFileFields), f.begin());
  // Only the copy changes, so the tests' own declaration keeps its index.
  f[4].IndexKind = IndexNone;
  return f;
}();

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Seconds per phase of one run. The sum in check makes use of the values read and lets main verify
// that both engines returned the same data.
struct Times {
  double insert = 0, find = 0, read = 0, update = 0;
  uint64_t check = 0;
};

// Takes a copy, so sorting leaves the caller's order alone. The list must not be empty. {3, 1, 2}
// gives 2, and {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The fixed seed gives the same keys on every run and to both engines. With 128 random bits a
// duplicate is not to be expected; one would end the run, since the SQLite insert aborts on a
// repeated primary key.
std::vector<std::array<uint64_t, 2>> MakeKeys(size_t n) {
  std::mt19937_64 rng(2024);
  std::vector<std::array<uint64_t, 2>> keys(n);
  for (auto& k : keys) k = {rng(), rng()};
  return keys;
}

// Set-up stays outside the clock. The index is built on the empty table before the first insert,
// so its upkeep is part of the insert time.
Times RunDBLite(const std::string& folder, const std::vector<std::array<uint64_t, 2>>& keys) {
  Times t;
  TDBLiteTable table(platform::FromUtf8(folder), u"TF", kFields.data(), uint32_t(kFields.size()), 1, false);
  std::filesystem::remove(folder + "/TF.dbl");
  table.Map().CreateTableMap(int64_t(dbl::SeriesSize(0, dbl::SeriesBase(table.MaxRowLength()))));
  table.WriteEmptyHeaders();
  table.Map().CloseTableMap(-1);
  table.Map().OpenTableMap(0);
  table.RegisterThread();
  table.BuildIndexes();

  // One buffer serves all rows: the key in bytes 0 to 15, the size from byte 20, and zeros
  // elsewhere until the update phase loads stored rows into it.
  uint8_t row[96] = {};
  auto t0 = Clock::now();
  {
    // Held for the whole loop, so the cost of locking counts once per phase and not once per row.
    TDBLiteExclusive x(table);
    for (size_t i = 0; i < keys.size(); ++i) {
      dbl::St64(row, keys[i][0]);
      dbl::St64(row + 8, keys[i][1]);
      dbl::St64(row + 20, i);  // Size
      if (!table.InsertRow(row, 0, false)) std::abort();
    }
  }
  auto t1 = Clock::now();
  // Keeps the row ids for the read phase, which then goes straight to the rows without another key
  // lookup.
  std::vector<RowId> found(keys.size());
  {
    TDBLiteShared s(table);
    for (size_t i = 0; i < keys.size(); ++i) {
      uint8_t k[16];
      dbl::St64(k, keys[i][0]);
      dbl::St64(k + 8, keys[i][1]);
      uint8_t* r = table.FindRow128(0, k);
      if (!r) std::abort();
      found[i] = table.RowIdOf(r);
    }
  }
  auto t2 = Clock::now();
  {
    TDBLiteShared s(table);
    // Row i holds size i, so this adds n(n-1)/2 in total: 499999500000 for a million rows.
    // RunSQLite must reach the same sum.
    for (size_t i = 0; i < keys.size(); ++i) t.check += table.ReadInt(table.RowAt(found[i]), 2);
  }
  auto t3 = Clock::now();
  {
    // Find each row by its key, rewrite its data with a new size.
    TDBLiteExclusive x(table);
    for (size_t i = 0; i < keys.size(); ++i) {
      uint8_t k[16];
      dbl::St64(k, keys[i][0]);
      dbl::St64(k + 8, keys[i][1]);
      uint8_t* r = table.FindRow128(0, k);
      if (!r) std::abort();
      // The buffer still holds the row handled before. Loading this row's own data first keeps its
      // key and other fields, so that only the size changes.
      table.ReadRowData(r, row, 0);
      dbl::St64(row + 20, i + 1);
      if (!table.UpdateRow(r, row)) std::abort();
    }
  }
  auto t4 = Clock::now();
  {
    TDBLiteShared s(table);
    // Outside the timed phases, samples every 97th row to prove that the updates arrived. With 200
    // rows it reads rows 0, 97 and 194 and adds 1 + 98 + 195 = 294. It uses the ids from the find
    // phase, so it also relies on an update leaving a row's id unchanged.
    for (size_t i = 0; i < keys.size(); i += 97) t.check += table.ReadInt(table.RowAt(found[i]), 2);
  }
  t.insert = Seconds(t0, t1);
  t.find = Seconds(t1, t2);
  t.read = Seconds(t2, t3);
  t.update = Seconds(t3, t4);
  table.UnregisterThread();
  table.Map().CloseTableMap(-1);
  std::filesystem::remove(folder + "/TF.dbl");
  return t;
}

// For statements that must succeed: any error ends the process, which is why the message is not
// freed.
void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", err ? err : "?");
    std::abort();
  }
}

// Runs the same four phases on the same keys as RunDBLite, and adds the same values to check. A
// change to the values or the sampling on one side must be made on the other, or main stops with
// "results differ".
Times RunSQLite(const std::string& folder, const std::vector<std::array<uint64_t, 2>>& keys) {
  Times t;
  const std::string path = folder + "/bench.sqlite";
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
  // No rollback journal is kept and no sync is waited for, so the figures leave out the cost of
  // durability.
  Exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
  Exec(db,
       "CREATE TABLE tf (k BLOB PRIMARY KEY, seq INTEGER, size INTEGER, time INTEGER, sum INTEGER,"
       " a INTEGER, b INTEGER, c INTEGER, d INTEGER, e INTEGER, f INTEGER, g INTEGER, h INTEGER)"
       " WITHOUT ROWID");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO tf VALUES (?,?,?,0,0,0,0,0,0,0,0,0,0)", -1, &ins, nullptr);
  auto t0 = Clock::now();
  // Without an open transaction each insert would commit on its own, and the commits would
  // dominate the time.
  Exec(db, "BEGIN");
  for (size_t i = 0; i < keys.size(); ++i) {
    // SQLITE_STATIC makes SQLite use the key in place without copying it, so keys must stay alive
    // and unchanged while it is bound.
    sqlite3_bind_blob(ins, 1, keys[i].data(), 16, SQLITE_STATIC);
    sqlite3_bind_int64(ins, 2, int64_t(i + 1));
    sqlite3_bind_int64(ins, 3, int64_t(i));
    if (sqlite3_step(ins) != SQLITE_DONE) std::abort();
    // A statement must be reset before new values can be bound to it.
    sqlite3_reset(ins);
  }
  Exec(db, "COMMIT");
  auto t1 = Clock::now();
  sqlite3_finalize(ins);
  // Find: the row exists (its key is looked up); read: one field of it.
  sqlite3_stmt* find = nullptr;
  sqlite3_prepare_v2(db, "SELECT 1 FROM tf WHERE k = ?", -1, &find, nullptr);
  // This transaction also covers the read phase, so the single selects do not each start and end
  // one of their own.
  Exec(db, "BEGIN");
  for (size_t i = 0; i < keys.size(); ++i) {
    sqlite3_bind_blob(find, 1, keys[i].data(), 16, SQLITE_STATIC);
    if (sqlite3_step(find) != SQLITE_ROW) std::abort();
    sqlite3_reset(find);
  }
  auto t2 = Clock::now();
  sqlite3_stmt* read = nullptr;
  sqlite3_prepare_v2(db, "SELECT size FROM tf WHERE k = ?", -1, &read, nullptr);
  for (size_t i = 0; i < keys.size(); ++i) {
    sqlite3_bind_blob(read, 1, keys[i].data(), 16, SQLITE_STATIC);
    if (sqlite3_step(read) != SQLITE_ROW) std::abort();
    t.check += uint64_t(sqlite3_column_int64(read, 0));
    sqlite3_reset(read);
  }
  Exec(db, "COMMIT");
  auto t3 = Clock::now();
  sqlite3_stmt* upd = nullptr;
  sqlite3_prepare_v2(db, "UPDATE tf SET size = ? WHERE k = ?", -1, &upd, nullptr);
  Exec(db, "BEGIN");
  for (size_t i = 0; i < keys.size(); ++i) {
    sqlite3_bind_int64(upd, 1, int64_t(i + 1));
    sqlite3_bind_blob(upd, 2, keys[i].data(), 16, SQLITE_STATIC);
    // An UPDATE that finds no row also ends with SQLITE_DONE; only the change count shows that the
    // key was there.
    if (sqlite3_step(upd) != SQLITE_DONE || sqlite3_changes(db) != 1) std::abort();
    sqlite3_reset(upd);
  }
  Exec(db, "COMMIT");
  auto t4 = Clock::now();
  sqlite3_finalize(upd);
  // The same untimed sample as in RunDBLite, with the same step of 97, so that the sums stay
  // comparable.
  for (size_t i = 0; i < keys.size(); i += 97) {
    sqlite3_bind_blob(read, 1, keys[i].data(), 16, SQLITE_STATIC);
    if (sqlite3_step(read) != SQLITE_ROW) std::abort();
    t.check += uint64_t(sqlite3_column_int64(read, 0));
    sqlite3_reset(read);
  }
  // Statements must be finalized before sqlite3_close, which otherwise refuses with SQLITE_BUSY
  // and leaves the connection open.
  sqlite3_finalize(find);
  sqlite3_finalize(read);
  sqlite3_close(db);
  std::filesystem::remove(path);
  t.insert = Seconds(t0, t1);
  t.find = Seconds(t1, t2);
  t.read = Seconds(t2, t3);
  t.update = Seconds(t3, t4);
  return t;
}

// ---- reopening a large file table -----------------------------------------------------------------

std::unique_ptr<TDBLiteTable> MakeTF(const std::string& folder) {
  // Only builds the object; the caller still has to create or open the table.
  const sCacheTableDecl& d = CacheTableDecl(ctTF);
  return std::make_unique<TDBLiteTable>(platform::FromUtf8(folder), d.Name, CacheTableFields(ctTF),
                                        d.FieldCount, d.Schema, false);
}

// Fills and closes TF.dbl: unique path keys, checksums of which about one in ten is shared.
void FillTF(const std::string& folder, size_t n) {
  std::filesystem::remove(folder + "/TF.dbl");
  auto t = MakeTF(folder);
  if (CreateTable(*t) != ObjectOk || OpenTable(*t, 2) != ObjectOk) std::abort();
  std::mt19937_64 rng(7);
  sTFRow r{};
  {
    TDBLiteExclusive x(*t);
    for (size_t i = 0; i < n; ++i) {
      dbl::St64(r.PathHash, rng());
      dbl::St64(r.PathHash + 8, rng());
      r.FileSize = i;
      // Rows ending in 9 repeat the checksum of the row before: rows 8 and 9 both get the constant
      // times 8. The product wraps at 64 bits, but the factor is odd, so different multipliers
      // still give different values.
      r.ChecksumFull = (i % 10 == 9) ? 0x9E3779B97F4A7C15ull * (i - 1) : 0x9E3779B97F4A7C15ull * i;
      r.ChecksumFullDone = 1;
      if (!t->InsertRow(&r, 0, false)) std::abort();
    }
  }
  t->UnregisterThread();
  t->CloseTable();
}

// The clock covers OpenTable alone. The row count is compared afterwards, so that an open which
// lost rows cannot pass as a fast one.
double TimeReopen(const std::string& folder, uint64_t expectRows) {
  auto t = MakeTF(folder);
  auto a = Clock::now();
  if (OpenTable(*t, 2) != ObjectOk) std::abort();
  auto b = Clock::now();
  if (t->RowCount() != expectRows) std::abort();
  t->UnregisterThread();
  t->CloseTable();
  return Seconds(a, b);
}

// The time includes opening and closing the file. The result is added to the caller's sum so that
// the reads have a visible use.
double TimePlainRead(const std::string& path, uint64_t& sum) {
  auto a = Clock::now();
  platform::File f;
  if (!f.Open(platform::FromUtf8(path), platform::FileAccess::Read, platform::FileShare::Read,
              platform::FileDisposition::OpenExisting))
    std::abort();
  // Static, so it is allocated and zeroed once, during the untimed warm-up call in main.
  static std::vector<uint64_t> buf(1 << 17);  // 1 MiB
  uint64_t off = 0, s = 0;
  for (;;) {
    uint32_t done = 0;
    if (!f.ReadAt(off, buf.data(), uint32_t(buf.size() * 8), done)) std::abort();
    // A successful read of zero bytes marks the end of the file.
    if (done == 0) break;
    // Adds one 8-byte word out of every 64 bytes, 16384 for a full buffer, which touches the data
    // while adding little work to the read.
    for (size_t i = 0; i < done / 8; i += 8) s += buf[i];
    off += done;
  }
  f.Close();
  sum += s;
  return Seconds(a, Clock::now());
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? size_t(std::strtoull(argv[1], nullptr, 10)) : 1000000;
  std::string folder = argc > 2 ? argv[2] : "";
  // At least one run, because Median cannot take an empty list.
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  if (folder.empty()) {
    folder = MakeBenchFolder("zelkora-bench-cachedb").string();
  }
  std::filesystem::create_directories(folder);
  const auto keys = MakeKeys(n);

  const bool reopenOnly = argc > 4 && std::string(argv[4]) == "reopen";
  std::vector<double> di, df, dr, du, si, sf, sr, su;
  // Both engines run in each round, so a slow spell of the machine tends to affect both sides and
  // not just one.
  for (int k = 0; k < runs && !reopenOnly; ++k) {
    const Times d = RunDBLite(folder, keys);
    const Times s = RunSQLite(folder, keys);
    if (d.check != s.check) {
      std::fprintf(stderr, "results differ\n");
      return 1;
    }
    di.push_back(d.insert), df.push_back(d.find), dr.push_back(d.read), du.push_back(d.update);
    si.push_back(s.insert), sf.push_back(s.find), sr.push_back(s.read), su.push_back(s.update);
  }
  // With "reopen" no times were collected, and Median must not be called on the empty lists.
  if (!reopenOnly) {
    const double Di = Median(di), Df = Median(df), Dr = Median(dr), Du = Median(du);
  const double Si = Median(si), Sf = Median(sf), Sr = Median(sr), Su = Median(su);
  std::printf("rows: %zu  runs: %d (medians, in-process)\n", n, runs);
  std::printf("%-8s %10s %10s %10s %10s %14s %21s\n", "", "insert s", "find s", "read s", "update s",
              "insert+find s", "insert+find+update s");
  std::printf("%-8s %10.3f %10.3f %10.3f %10.3f %14.3f %21.3f\n", "DBLite", Di, Df, Dr, Du, Di + Df,
              Di + Df + Du);
  std::printf("%-8s %10.3f %10.3f %10.3f %10.3f %14.3f %21.3f\n", "SQLite", Si, Sf, Sr, Su, Si + Sf,
              Si + Sf + Su);
  // Above 1 means DBLite was faster: 2.0 s against 0.5 s prints 4.00.
  std::printf(
      "ratio SQLite/DBLite: insert %.2f  find %.2f  read %.2f  update %.2f  insert+find %.2f  "
      "insert+find+update %.2f\n",
      Si / Di, Sf / Df, Sr / Dr, Su / Du, (Si + Sf) / (Di + Df), (Si + Sf + Su) / (Di + Df + Du));
  }

  // The table is filled once; each round below reads and reopens the same file.
  FillTF(folder, n);
  const std::string tf = folder + "/TF.dbl";
  const double mb = double(std::filesystem::file_size(tf)) / 1e6;
  std::vector<double> ro, pr;
  uint64_t sum = 0;
  TimePlainRead(tf, sum);  // page cache warm for both
  for (int k = 0; k < runs; ++k) {
    pr.push_back(TimePlainRead(tf, sum));
    ro.push_back(TimeReopen(folder, n));
  }
  const double Ro = Median(ro), Pr = Median(pr);
  std::printf("reopen TF: rows %zu  file %.1f MB  level-2 open %.3f s  plain read %.3f s  "
              "ratio open/read %.1f\n",
              n, mb, Ro, Pr, Ro / Pr);
  std::filesystem::remove_all(folder);
  // Letting the sum affect the exit code keeps the additions in TimePlainRead from being optimised
  // away.
  return sum == 42 ? 2 : 0;
}
