// Insert 10^6 rows shaped like the file table (16-byte unique key, 112-byte rows), find every
// row by its key and read one field of each; the same workload on SQLite (one transaction,
// journal_mode=OFF, synchronous=OFF, WITHOUT ROWID table keyed by a 16-byte blob).
// Usage: bench_cachedb [rows] [folder]
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cachedb/DBLite.h"

namespace {

const TDBLiteField kFields[] = {
    {"Key", FieldUInt128, 0, 16, IndexBTreeUnique, 0},
    {"Seq", FieldUInt32, 0, 4, IndexNone, Seq32},
    {"Size", FieldUInt64, 0, 8, IndexNone, 0},
    {"Time", FieldUInt64, 0, 8, IndexNone, 0},
    {"Sum", FieldUInt64, 0, 8, IndexNone, 0},
    {"A", FieldUInt64, 0, 8, IndexNone, 0},
    {"B", FieldUInt64, 0, 8, IndexNone, 0},
    {"C", FieldUInt64, 0, 8, IndexNone, 0},
    {"D", FieldUInt64, 0, 8, IndexNone, 0},
    {"E", FieldUInt64, 0, 8, IndexNone, 0},
    {"F", FieldUInt32, 0, 4, IndexNone, 0},
    {"G", FieldUInt32, 0, 4, IndexNone, 0},
    {"H", FieldUInt32, 0, 4, IndexNone, 0},
};

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

struct Times {
  double insert = 0, find = 0, read = 0;
  uint64_t check = 0;
};

std::vector<std::array<uint64_t, 2>> MakeKeys(size_t n) {
  std::mt19937_64 rng(2024);
  std::vector<std::array<uint64_t, 2>> keys(n);
  for (auto& k : keys) k = {rng(), rng()};
  return keys;
}

Times RunDBLite(const std::string& folder, const std::vector<std::array<uint64_t, 2>>& keys) {
  Times t;
  TDBLiteTable table(platform::FromUtf8(folder), u"TF", kFields, 13, 1, false);
  std::filesystem::remove(folder + "/TF.dbl");
  table.Map().CreateTableMap(int64_t(dbl::SeriesSize(0, dbl::SeriesBase(table.MaxRowLength()))));
  table.WriteEmptyHeaders();
  table.Map().CloseTableMap(-1);
  table.Map().OpenTableMap(0);
  table.RegisterThread();
  table.BuildIndexes();

  uint8_t row[96] = {};
  auto t0 = Clock::now();
  {
    TDBLiteExclusive x(table);
    for (size_t i = 0; i < keys.size(); ++i) {
      dbl::St64(row, keys[i][0]);
      dbl::St64(row + 8, keys[i][1]);
      dbl::St64(row + 20, i);  // Size
      if (!table.InsertRow(row, 0, false)) std::abort();
    }
  }
  auto t1 = Clock::now();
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
    for (size_t i = 0; i < keys.size(); ++i) t.check += table.ReadInt(table.RowAt(found[i]), 2);
  }
  auto t3 = Clock::now();
  t.insert = Seconds(t0, t1);
  t.find = Seconds(t1, t2);
  t.read = Seconds(t2, t3);
  table.UnregisterThread();
  table.Map().CloseTableMap(-1);
  std::filesystem::remove(folder + "/TF.dbl");
  return t;
}

void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s\n", err ? err : "?");
    std::abort();
  }
}

Times RunSQLite(const std::string& folder, const std::vector<std::array<uint64_t, 2>>& keys) {
  Times t;
  const std::string path = folder + "/bench.sqlite";
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
  Exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
  Exec(db,
       "CREATE TABLE tf (k BLOB PRIMARY KEY, seq INTEGER, size INTEGER, time INTEGER, sum INTEGER,"
       " a INTEGER, b INTEGER, c INTEGER, d INTEGER, e INTEGER, f INTEGER, g INTEGER, h INTEGER)"
       " WITHOUT ROWID");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO tf VALUES (?,?,?,0,0,0,0,0,0,0,0,0,0)", -1, &ins, nullptr);
  auto t0 = Clock::now();
  Exec(db, "BEGIN");
  for (size_t i = 0; i < keys.size(); ++i) {
    sqlite3_bind_blob(ins, 1, keys[i].data(), 16, SQLITE_STATIC);
    sqlite3_bind_int64(ins, 2, int64_t(i + 1));
    sqlite3_bind_int64(ins, 3, int64_t(i));
    if (sqlite3_step(ins) != SQLITE_DONE) std::abort();
    sqlite3_reset(ins);
  }
  Exec(db, "COMMIT");
  auto t1 = Clock::now();
  sqlite3_finalize(ins);
  // Find: the row exists (its key is looked up); read: one field of it.
  sqlite3_stmt* find = nullptr;
  sqlite3_prepare_v2(db, "SELECT 1 FROM tf WHERE k = ?", -1, &find, nullptr);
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
  sqlite3_finalize(find);
  sqlite3_finalize(read);
  sqlite3_close(db);
  std::filesystem::remove(path);
  t.insert = Seconds(t0, t1);
  t.find = Seconds(t1, t2);
  t.read = Seconds(t2, t3);
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? size_t(std::strtoull(argv[1], nullptr, 10)) : 1000000;
  std::string folder = argc > 2 ? argv[2] : "";
  if (folder.empty()) {
    folder = (std::filesystem::temp_directory_path() / ("zelkora-bench-" + std::to_string(std::random_device{}()))).string();
  }
  std::filesystem::create_directories(folder);
  const auto keys = MakeKeys(n);
  const Times d = RunDBLite(folder, keys);
  const Times s = RunSQLite(folder, keys);
  std::filesystem::remove_all(folder);
  if (d.check != s.check) {
    std::fprintf(stderr, "results differ\n");
    return 1;
  }
  std::printf("rows: %zu\n", n);
  std::printf("%-8s %10s %10s %10s %14s\n", "", "insert s", "find s", "read s", "insert+find s");
  std::printf("%-8s %10.3f %10.3f %10.3f %14.3f\n", "DBLite", d.insert, d.find, d.read, d.insert + d.find);
  std::printf("%-8s %10.3f %10.3f %10.3f %14.3f\n", "SQLite", s.insert, s.find, s.read, s.insert + s.find);
  std::printf("ratio SQLite/DBLite: insert %.2f  find %.2f  read %.2f  insert+find %.2f\n",
              s.insert / d.insert, s.find / d.find, s.read / d.read,
              (s.insert + s.find) / (d.insert + d.find));
  return 0;
}
