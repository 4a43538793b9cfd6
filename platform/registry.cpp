/*
 * Emulates two registry roots: CurrentUser is kept in an SQLite file, ClassesRoot is worked out
 * from the shared MIME database and cannot be written. A Registry turns a path into a key id with
 * Resolve and keeps it as current_; its value calls then pass that id to a RegistryStore, or the
 * root's id when no key is open. Registry objects normally share one store and so one connection,
 * which is why the store's mutex is held around its calls. AcquireStore swaps the shared store
 * when its path or sync mode changes, while older Registry objects keep the one they have.
 */
#include "platform/registry.h"

#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/appdirs.h"

namespace platform {

namespace {

// Must equal the id that the INSERT in Setup gives the root row.
constexpr int64_t kCurrentUserRoot = 1;

std::atomic<bool> g_readOnly{false};
std::atomic<bool> g_fullSync{false};

// Guards g_notices alone, so a notice can be added while the store mutexes are held.
std::mutex g_noticesMutex;
std::vector<UnicodeString> g_notices;

void AddNotice(UnicodeString text) {
  std::lock_guard<std::mutex> lock(g_noticesMutex);
  g_notices.push_back(std::move(text));
}

RawBytes NameBytes(const UnicodeString& name) { return ToUtf16LEBytes(name); }
// The stored key for lookups without regard to case. The spelling as written is kept beside it in
// the name column, for listing.
RawBytes FoldedBytes(const UnicodeString& name) { return ToUtf16LEBytes(AnsiUpperCase(name)); }
// An exact name folds to itself behind a NUL code unit, which no folded name starts with: it
// never meets a name written without regard to case.
RawBytes ValueFoldedBytes(const UnicodeString& name, bool exact) {
  if (!exact) return FoldedBytes(name);
  // For "Ab" an exact name gives 00 00 41 00 62 00, while the folded form gives 41 00 42 00. Both
  // kinds can thus live under one key in the same unique index.
  RawBytes b{0, 0};
  const RawBytes n = ToUtf16LEBytes(name);
  b.insert(b.end(), n.begin(), n.end());
  return b;
}

UnicodeString BlobText(sqlite3_stmt* st, int col) {
  const void* p = sqlite3_column_blob(st, col);
  const int n = sqlite3_column_bytes(st, col);
  return FromUtf16LEBytes(static_cast<const uint8_t*>(p), size_t(n));
}

RawBytes BlobBytes(sqlite3_stmt* st, int col) {
  // SQLite returns a null pointer for a blob of length zero, which becomes an empty result here.
  // The blob is fetched before its length, the order SQLite asks for.
  const uint8_t* p = static_cast<const uint8_t*>(sqlite3_column_blob(st, col));
  const int n = sqlite3_column_bytes(st, col);
  return p ? RawBytes(p, p + n) : RawBytes();
}

// Empty parts are dropped, so leading, doubled and trailing backslashes do not matter: "\A\\B\"
// gives A and B. Whether a path was absolute must therefore be tested on the text itself, as
// Resolve does.
std::vector<UnicodeString> SplitPath(const UnicodeString& path) {
  std::vector<UnicodeString> parts;
  UnicodeString cur;
  for (char16_t c : path) {
    if (c == u'\\') {
      if (!cur.empty()) parts.push_back(std::move(cur));
      // A moved-from string has no promised content, so it is cleared before it is filled again.
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(std::move(cur));
  return parts;
}

UnicodeString JoinPath(const std::vector<UnicodeString>& parts) {
  UnicodeString out;
  for (const UnicodeString& p : parts) {
    if (!out.empty()) out += u'\\';
    out += p;
  }
  return out;
}

bool IsDamageCode(int rc) {
  // Open turns on extended result codes, which keep the primary code in the low byte:
  // SQLITE_CORRUPT_INDEX is 779, and 779 & 0xFF is 11, SQLITE_CORRUPT.
  rc &= 0xFF;
  return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

std::string UtcStamp() {
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// mkdir -p; the last folder gets mode 0700.
bool MakePrivateFolder(const std::string& path) {
  // For "/a/b" the passes see "" (skipped), "/a" (0755) and "/a/b" (0700). A folder that exists
  // already is accepted and keeps its mode.
  std::string cur;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    cur = path.substr(0, next);
    if (!cur.empty()) {
      const bool last = next == path.size();
      if (::mkdir(cur.c_str(), last ? 0700 : 0755) != 0 && errno != EEXIST) return false;
    }
    pos = next + 1;
  }
  // EEXIST is also what mkdir reports for a plain file of that name, so the result is checked to
  // be a folder.
  struct stat sb{};
  return ::stat(path.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The SQLite store of HKEY_CURRENT_USER.

class RegistryStore {
 public:
  // Opens the database before it returns and throws when it cannot, so a store that exists is
  // ready for use.
  explicit RegistryStore(UnicodeString path, bool fullSync) : path_(std::move(path)), fullSync_(fullSync) {
    Open();
  }
  ~RegistryStore() { Close(); }

  const UnicodeString& Path() const { return path_; }
  bool FullSync() const { return fullSync_; }
  std::mutex& Mutex() { return m_; }

  // Takes the mutex itself, unlike the calls below; a caller that already holds it would lock it
  // twice.
  void SetReadOnly(bool on) {
    std::lock_guard<std::mutex> lock(m_);
    Exec(on ? "PRAGMA query_only=ON" : "PRAGMA query_only=OFF");
  }

  // All calls below run with Mutex() held.
  int64_t FindKey(int64_t parent, const UnicodeString& name) {
    // Statements are prepared once and reused, so each call binds, steps and then resets. A SELECT
    // left without reset would keep its read transaction open and hold back later checkpoints.
    sqlite3_stmt* st = Stmt(kFindKey);
    sqlite3_bind_int64(st, 1, parent);
    BindBlob(st, 2, FoldedBytes(name));
    const int rc = Step(st);
    // 0 can mean "missing" because the root has id 1 and SQLite hands out ids above the highest
    // one in use.
    const int64_t id = rc == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
    sqlite3_reset(st);
    return id;
  }

  int64_t AddKey(int64_t parent, const UnicodeString& name) {
    sqlite3_stmt* st = Stmt(kAddKey);
    sqlite3_bind_int64(st, 1, parent);
    BindBlob(st, 2, NameBytes(name));
    BindBlob(st, 3, FoldedBytes(name));
    Step(st);
    sqlite3_reset(st);
    // This is the id of the row just added because the caller's lock keeps other inserts off this
    // connection.
    return sqlite3_last_insert_rowid(db_);
  }

  bool KeyAlive(int64_t id) {
    sqlite3_stmt* st = Stmt(kKeyAlive);
    sqlite3_bind_int64(st, 1, id);
    const bool alive = Step(st) == SQLITE_ROW;
    sqlite3_reset(st);
    return alive;
  }

  bool DeleteKey(int64_t id) {
    sqlite3_stmt* st = Stmt(kDeleteKey);
    sqlite3_bind_int64(st, 1, id);
    Step(st);
    sqlite3_reset(st);
    // Subkeys and values go with the key through ON DELETE CASCADE. sqlite3_changes does not count
    // those rows, so this tells whether the key itself was there.
    return sqlite3_changes(db_) > 0;
  }

  // False when missing.
  bool ReadValue(int64_t key, const UnicodeString& name, uint32_t& type, RawBytes& data, bool exact) {
    sqlite3_stmt* st = Stmt(kReadValue);
    sqlite3_bind_int64(st, 1, key);
    BindBlob(st, 2, ValueFoldedBytes(name, exact));
    const bool found = Step(st) == SQLITE_ROW;
    // When the value is missing, type and data keep what the caller put in them.
    if (found) {
      type = uint32_t(sqlite3_column_int64(st, 0));
      data = BlobBytes(st, 1);
    }
    sqlite3_reset(st);
    return found;
  }

  // Inserts, or on a clash of key and folded name replaces only type and data. A value first
  // written as "Size" and then as "SIZE" keeps the name "Size" and its place in the listing.
  void WriteValue(int64_t key, const UnicodeString& name, uint32_t type, const RawBytes& data, bool exact) {
    sqlite3_stmt* st = Stmt(kWriteValue);
    sqlite3_bind_int64(st, 1, key);
    BindBlob(st, 2, NameBytes(name));
    BindBlob(st, 3, ValueFoldedBytes(name, exact));
    sqlite3_bind_int64(st, 4, type);
    BindBlob(st, 5, data);
    Step(st);
    sqlite3_reset(st);
  }

  bool DeleteValue(int64_t key, const UnicodeString& name, bool exact) {
    sqlite3_stmt* st = Stmt(kDeleteValue);
    sqlite3_bind_int64(st, 1, key);
    BindBlob(st, 2, ValueFoldedBytes(name, exact));
    Step(st);
    sqlite3_reset(st);
    return sqlite3_changes(db_) > 0;
  }

  std::vector<RegValue> Values(int64_t key) {
    sqlite3_stmt* st = Stmt(kValues);
    sqlite3_bind_int64(st, 1, key);
    std::vector<RegValue> out;
    while (Step(st) == SQLITE_ROW) out.push_back({BlobText(st, 0), RegDataType(sqlite3_column_int64(st, 1)), BlobBytes(st, 2)});
    sqlite3_reset(st);
    return out;
  }

  // `which` must be kValueNames or kKeyNames: both take one key id and give the name as their
  // first column.
  std::vector<UnicodeString> Names(int which, int64_t key) {
    sqlite3_stmt* st = Stmt(which);
    sqlite3_bind_int64(st, 1, key);
    std::vector<UnicodeString> out;
    while (Step(st) == SQLITE_ROW) out.push_back(BlobText(st, 0));
    sqlite3_reset(st);
    return out;
  }

  // IMMEDIATE takes the write lock at the start, so what is read inside the transaction cannot be
  // changed by another process before the commit.
  void Begin() { Exec("BEGIN IMMEDIATE"); }
  // Asks SQLite to move the write-ahead log into the database and cut the log to zero length, so
  // that old contents do not linger there; secure_delete sees to deleted contents in the database
  // itself.
  void Scrub() { Exec("PRAGMA wal_checkpoint(TRUNCATE)"); }
  void Commit() { Exec("COMMIT"); }
  // Calls SQLite directly instead of through Exec, which throws: this runs while another exception
  // is being handled, and that one should reach the caller.
  void Rollback() noexcept { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

  // Index into stmts_ and, in the same order, into the kSql table in Setup. A new entry needs its
  // SQL at the same position, before kCount.
  enum {
    kFindKey,
    kAddKey,
    kKeyAlive,
    kDeleteKey,
    kReadValue,
    kWriteValue,
    kDeleteValue,
    kValueNames,
    kKeyNames,
    kValues,
    kCount
  };

 private:
  void Open() {
    const std::string file = ToUtf8(path_);
    const std::string folder = file.substr(0, file.rfind('/'));
    if (!MakePrivateFolder(folder))
      throw RegistryStoreError(u"Cannot create the registry store folder " + FromUtf8(folder) + u": " +
                                   FromUtf8(std::strerror(errno)),
                               path_);
    // At most two rounds: a damaged file is set aside and the second round starts a new one. Any
    // other error, or damage again, throws.
    for (int attempt = 0;; ++attempt) {
      // Creates the file here so that it gets mode 0600; SQLite gives its -wal and -shm files the
      // permissions of the database.
      const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0)
        throw RegistryStoreError(u"Cannot open the registry store " + path_ + u": " +
                                     FromUtf8(std::strerror(errno)),
                                 path_);
      ::close(fd);
      // NOMUTEX turns off SQLite's own locking of the connection, so the store's mutex is what
      // keeps threads apart.
      int rc = sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
      if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(db_, 1);
        // Waits up to ten seconds for a lock held by another process before a call fails as busy.
        sqlite3_busy_timeout(db_, 10000);
        rc = Setup();
      }
      if (rc == SQLITE_OK) break;
      // The message belongs to the connection, so it is copied before Close. SQLite can also fail
      // without giving a connection; then the text comes from the code alone.
      const UnicodeString why = db_ ? FromUtf8(sqlite3_errmsg(db_)) : FromUtf8(sqlite3_errstr(rc));
      Close();
      if (!IsDamageCode(rc) || attempt > 0)
        throw RegistryStoreError(u"Cannot open the registry store " + path_ + u": " + why, path_);
      SetAside(file);
    }
    // Set only after Setup, which has to be able to write the schema.
    if (g_readOnly.load()) Exec("PRAGMA query_only=ON");
  }

  // The pragmas and the schema; an SQLite result code.
  int Setup() {
    const std::string sync = fullSync_ ? "FULL" : "NORMAL";
    // foreign_keys is off by default in SQLite and applies per connection; without it, deleting a
    // key would leave its subkeys and values behind, and a value could be written to a deleted
    // key. Everything here can be run again on an existing database: the tables and indexes are
    // made only if absent, and the root row is ignored when present.
    const std::string script =
        "PRAGMA journal_mode=WAL;"
        "PRAGMA synchronous=" + sync + ";"
        "PRAGMA foreign_keys=ON;"
        "PRAGMA secure_delete=ON;"
        "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY,"
        " parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,"
        " name BLOB NOT NULL, folded BLOB NOT NULL);"
        "CREATE UNIQUE INDEX IF NOT EXISTS keys_name ON keys(parent, folded);"
        "CREATE TABLE IF NOT EXISTS vals(id INTEGER PRIMARY KEY,"
        " key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
        " name BLOB NOT NULL, folded BLOB NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL);"
        "CREATE UNIQUE INDEX IF NOT EXISTS vals_name ON vals(key, folded);"
        "INSERT OR IGNORE INTO keys(id, parent, name, folded) VALUES(1, NULL, x'', x'');";
    int rc = sqlite3_exec(db_, script.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return rc;
    // A damaged page that the statements above did not touch shows here.
    sqlite3_stmt* st = nullptr;
    rc = sqlite3_prepare_v2(db_, "PRAGMA quick_check", -1, &st, nullptr);
    if (rc != SQLITE_OK) return rc;
    rc = sqlite3_step(st);
    // quick_check answers with one row "ok" when it finds nothing wrong, and otherwise with rows
    // that describe the damage.
    bool ok = rc == SQLITE_ROW &&
              std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok") == 0;
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) ok = false;
    sqlite3_finalize(st);
    // A row other than "ok" is a successful step in SQLite's terms, so it is turned into
    // SQLITE_CORRUPT, which makes Open set the file aside.
    if (!ok) return IsDamageCode(rc) || rc == SQLITE_ROW ? SQLITE_CORRUPT : rc;
    // In the order of the enum. The lists are sorted by id, which as a rule is the order in which
    // the entries were first made.
    static const char* const kSql[kCount] = {
        "SELECT id FROM keys WHERE parent=?1 AND folded=?2",
        "INSERT INTO keys(parent, name, folded) VALUES(?1, ?2, ?3)",
        "SELECT 1 FROM keys WHERE id=?1",
        "DELETE FROM keys WHERE id=?1",
        "SELECT type, data FROM vals WHERE key=?1 AND folded=?2",
        "INSERT INTO vals(key, name, folded, type, data) VALUES(?1, ?2, ?3, ?4, ?5)"
        " ON CONFLICT(key, folded) DO UPDATE SET type=excluded.type, data=excluded.data",
        "DELETE FROM vals WHERE key=?1 AND folded=?2",
        "SELECT name FROM vals WHERE key=?1 ORDER BY id",
        "SELECT name FROM keys WHERE parent=?1 ORDER BY id",
        "SELECT name, type, data FROM vals WHERE key=?1 ORDER BY id",
    };
    // Comes after the script because preparing a statement needs its tables to exist. On failure
    // the ones already prepared are released by Close.
    for (int i = 0; i < kCount; ++i) {
      rc = sqlite3_prepare_v3(db_, kSql[i], -1, SQLITE_PREPARE_PERSISTENT, &stmts_[i], nullptr);
      if (rc != SQLITE_OK) return rc;
    }
    return SQLITE_OK;
  }

  // Keeps a damaged database (and its journal files) under a new name; a new store starts.
  void SetAside(const std::string& file) {
    const std::string kept = file + ".damaged-" + UtcStamp();
    if (::rename(file.c_str(), kept.c_str()) != 0)
      throw RegistryStoreError(u"Cannot set aside the damaged registry store " + path_ + u": " +
                                   FromUtf8(std::strerror(errno)),
                               path_);
    // The journal files follow the database under the matching name, so the kept copy still has
    // its log and the new database does not find a foreign one beside it.
    for (const char* ext : {"-wal", "-shm"}) {
      const std::string from = file + ext;
      if (::access(from.c_str(), F_OK) == 0) ::rename(from.c_str(), (kept + ext).c_str());
    }
    AddNotice(u"Registry store damaged; kept as " + FromUtf8(kept) + u", a new store starts");
  }

  void Close() {
    // Statements go first: sqlite3_close refuses to close a connection that still has some.
    // Setting the pointers to null lets Close run again, as it does when Open retries and later in
    // the destructor.
    for (sqlite3_stmt*& st : stmts_) {
      if (st) sqlite3_finalize(st);
      st = nullptr;
    }
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }

  sqlite3_stmt* Stmt(int which) { return stmts_[which]; }

  static void BindBlob(sqlite3_stmt* st, int index, const RawBytes& bytes) {
    // A null pointer would bind SQL NULL, which the NOT NULL columns refuse and which no "="
    // comparison matches. An empty name or empty data is therefore bound as a blob of length zero.
    // SQLITE_TRANSIENT makes SQLite copy the bytes, as callers pass temporaries.
    static const uint8_t kEmpty = 0;
    sqlite3_bind_blob(st, index, bytes.empty() ? &kEmpty : bytes.data(), int(bytes.size()),
                      SQLITE_TRANSIENT);
  }

  // Returns only SQLITE_ROW or SQLITE_DONE; anything else leaves through Fail as an exception, so
  // callers need no error branch.
  int Step(sqlite3_stmt* st) {
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) return rc;
    Fail(rc, st);
  }

  void Exec(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) Fail(rc, nullptr);
  }

  [[noreturn]] void Fail(int rc, sqlite3_stmt* st) {
    // The text is taken before the reset. The reset is needed because the exception skips the one
    // in the calling method, and the statement will be used again.
    const UnicodeString why = FromUtf8(sqlite3_errmsg(db_));
    if (st) sqlite3_reset(st);
    // Happens when a value or subkey is added under an id whose row is gone, for example when
    // another Registry deleted the key that is still open here.
    if (rc == SQLITE_CONSTRAINT_FOREIGNKEY) throw RegistryError(u"The registry key was deleted");
    throw RegistryStoreError(u"Registry store " + path_ + u": " + why, path_);
  }

  UnicodeString path_;
  bool fullSync_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmts_[kCount] = {};
  std::mutex m_;
};

namespace {

std::mutex g_storeMutex;
std::shared_ptr<RegistryStore> g_store;

// Opens the store on first use, and again when the path or sync mode differs from the current one.
// The new store is built before it is assigned, so if opening throws, g_store stays as it was.
std::shared_ptr<RegistryStore> AcquireStore() {
  const UnicodeString path = RegistryStorePath();
  std::lock_guard<std::mutex> lock(g_storeMutex);
  if (!g_store || g_store->Path() != path || g_store->FullSync() != g_fullSync.load())
    g_store = std::make_shared<RegistryStore>(path, g_fullSync.load());
  return g_store;
}

// ---------------------------------------------------------------------------------------------
// HKEY_CLASSES_ROOT from the shared MIME database.

std::mutex g_mimeMutex;
UnicodeString g_mimeOverride;

// One extension with its best type so far; weight is kept so that later lines can be compared with
// it.
struct MimeExt {
  UnicodeString name;  // ".ext" as the globs file writes it
  UnicodeString perceived;
  int weight = 0;
};

struct MimeTable {
  std::vector<MimeExt> exts;                        // in first-seen order
  // Upper-cased extension to its index in exts; an index stays valid while exts grows, where a
  // pointer would not.
  std::unordered_map<std::u16string, size_t> byFolded;
};

// Gives the kind for a MIME type, or empty when there is none, as for application/zip. The
// document types are tested first, since text/rtf would otherwise come out as "text".
UnicodeString PerceivedOf(const std::string& mime) {
  static const char* const kDocs[] = {"application/pdf", "application/rtf", "text/rtf",
                                      "application/msword"};
  for (const char* d : kDocs)
    if (mime == d) return u"document";
  if (mime.rfind("application/vnd.openxmlformats-officedocument.", 0) == 0 ||
      mime.rfind("application/vnd.oasis.opendocument.", 0) == 0)
    return u"document";
  for (const char* word : {"image", "video", "audio", "text"})
    if (mime.rfind(std::string(word) + "/", 0) == 0) return FromUtf8(word);
  return {};
}

// Takes in lines of the form weight:type:glob, with further fields cut off. "50:image/png:*.png"
// gives the name ".png", the kind "image" and the weight 50. A file that cannot be opened yields
// no lines and so adds nothing.
void LoadGlobs(const std::string& file, MimeTable& table) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t c1 = line.find(':');
    if (c1 == std::string::npos) continue;
    const size_t c2 = line.find(':', c1 + 1);
    if (c2 == std::string::npos) continue;
    size_t c3 = line.find(':', c2 + 1);
    if (c3 == std::string::npos) c3 = line.size();
    const std::string mime = line.substr(c1 + 1, c2 - c1 - 1);
    const std::string glob = line.substr(c2 + 1, c3 - c2 - 1);
    // Only "*." with at least one character after it counts as an extension; the next test drops
    // globs with more wildcards. "*.tar.gz" passes and is stored as ".tar.gz".
    if (glob.size() < 3 || glob.compare(0, 2, "*.") != 0) continue;
    if (glob.find_first_of("*?[", 2) != std::string::npos) continue;
    char* end = nullptr;
    const long weight = std::strtol(line.c_str(), &end, 10);
    // The number must reach exactly to the first colon, so a line starting "5x:" is skipped.
    if (end != line.c_str() + c1) continue;
    const UnicodeString name = FromUtf8(glob.substr(1));
    const UnicodeString folded = AnsiUpperCase(name);
    auto it = table.byFolded.find(folded);
    if (it == table.byFolded.end()) {
      table.byFolded.emplace(folded, table.exts.size());
      table.exts.push_back({name, PerceivedOf(mime), int(weight)});
    } else if (weight > table.exts[it->second].weight) {
      MimeExt& e = table.exts[it->second];
      e.perceived = PerceivedOf(mime);
      e.weight = int(weight);
    }
  }
}

// Lists the files in order of precedence, the user's own before the system folders, since
// LoadGlobs lets the first win a tie. An override set for a test replaces the whole list.
std::vector<std::string> GlobsFiles() {
  std::vector<std::string> files;
  {
    std::lock_guard<std::mutex> lock(g_mimeMutex);
    if (!g_mimeOverride.empty()) return {ToUtf8(g_mimeOverride)};
  }
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // Only an absolute XDG_DATA_HOME counts; a relative or empty one falls back to the folder under
  // HOME.
  if (dataHome && *dataHome == '/') files.push_back(std::string(dataHome) + "/mime/globs2");
  else if (home && *home) files.push_back(std::string(home) + "/.local/share/mime/globs2");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  // An unset and an empty variable both mean the default list. Relative entries are skipped below.
  std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t next = list.find(':', pos);
    if (next == std::string::npos) next = list.size();
    const std::string d = list.substr(pos, next - pos);
    if (!d.empty() && d[0] == '/') files.push_back(d + "/mime/globs2");
    pos = next + 1;
  }
  return files;
}

// Keeps one parsed table and builds a new one only when the list of files differs from the one it
// was loaded from; a change inside a file does not cause a reload. The table is const and shared,
// so a caller that holds the pointer can read it without a lock even after it has been replaced.
std::shared_ptr<const MimeTable> Mime() {
  static std::mutex m;
  static std::vector<std::string> loadedFrom;
  static std::shared_ptr<const MimeTable> table;
  const std::vector<std::string> files = GlobsFiles();
  std::lock_guard<std::mutex> lock(m);
  if (!table || loadedFrom != files) {
    auto t = std::make_shared<MimeTable>();
    for (const std::string& f : files) LoadGlobs(f, *t);
    table = std::move(t);
    loadedFrom = files;
  }
  return table;
}

}  // namespace

UnicodeString RegistryStorePath() { return UserConfigFolder() + u"/registry.db"; }

std::vector<UnicodeString> TakeRegistryNotices() {
  std::lock_guard<std::mutex> lock(g_noticesMutex);
  // Hands over the list and leaves an empty one, so each notice is delivered once.
  return std::exchange(g_notices, {});
}

void SetRegistryReadOnlyForTest(bool readOnly) {
  // Set before the lock is taken: a store being opened at that moment either reads the new flag or
  // is already in g_store when it is copied below.
  g_readOnly.store(readOnly);
  std::shared_ptr<RegistryStore> store;
  {
    std::lock_guard<std::mutex> lock(g_storeMutex);
    store = g_store;
  }
  // Called after g_storeMutex is released, so waiting for a busy store does not block other
  // callers of AcquireStore.
  if (store) store->SetReadOnly(readOnly);
}

void ScrubRegistryStore() {
  // Declared before the lock so that the mutex, which is part of the store, is unlocked before
  // this reference is dropped.
  const std::shared_ptr<RegistryStore> store = AcquireStore();
  std::lock_guard<std::mutex> lock(store->Mutex());
  store->Scrub();
}

// Takes effect at the next AcquireStore, which sees the difference and opens a new store; Registry
// objects that exist keep their old one.
void SetRegistryFullSyncForTest(bool full) { g_fullSync.store(full); }

void ResetRegistryStoreForTest() {
  std::lock_guard<std::mutex> lock(g_storeMutex);
  // Drops the shared reference only; the database closes when the last Registry using it is gone.
  g_store.reset();
}

void SetMimeGlobsFileForTest(const UnicodeString& path) {
  std::lock_guard<std::mutex> lock(g_mimeMutex);
  // The next call of Mime sees another file list and reloads. An empty path brings back the usual
  // search.
  g_mimeOverride = path;
}

// ---------------------------------------------------------------------------------------------
// Registry

namespace {

// Lowest byte first, whatever the machine: 513 becomes 01 02 00 00, which ReadInteger puts
// together again.
RawBytes DwordBytes(uint32_t v) {
  return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

RawBytes QwordBytes(uint64_t v) {
  RawBytes b(8);
  for (int i = 0; i < 8; ++i) b[i] = uint8_t(v >> (8 * i));
  return b;
}

}  // namespace

Registry::Registry(RegAccess access, RootKey root) : access_(access), root_(root) {
  // No store is acquired for another root, so the methods below deal with ClassesRoot, or refuse
  // it, before they use store_.
  if (root_ == RootKey::CurrentUser) {
    store_ = AcquireStore();
    rootId_ = kCurrentUserRoot;
  }
}

Registry::~Registry() = default;

// Finds the id of the key at `path`, or 0, and with `create` makes the missing levels. A leading
// backslash starts at the root, anything else at the open key. It locks the store itself, so
// callers must not hold the mutex. The optional outputs are written only when there is something
// to report, and the object's own state is left alone.
int64_t Registry::Resolve(const UnicodeString& path, bool create, UnicodeString* fullPath,
                          UnicodeString* perceivedOut) {
  const bool absolute = !path.empty() && path[0] == u'\\';
  std::vector<UnicodeString> parts = SplitPath(path);
  std::vector<UnicodeString> base = absolute ? std::vector<UnicodeString>{} : SplitPath(currentPath_);
  if (root_ == RootKey::ClassesRoot) {
    // One level of ".ext" keys; the key id is 1 for any open extension.
    if (!absolute && current_ != 0 && !parts.empty()) return 0;
    // An empty path means the root when absolute, else the key already open. perceivedOut is not
    // written here, which is why OpenKey fills it beforehand.
    if (parts.empty()) {
      if (fullPath) *fullPath = absolute ? UnicodeString() : currentPath_;
      return absolute ? 0 : current_;
    }
    if (parts.size() != 1) return 0;
    const auto table = Mime();
    auto it = table->byFolded.find(AnsiUpperCase(parts[0]));
    if (it == table->byFolded.end()) return 0;
    if (fullPath) *fullPath = parts[0];
    if (perceivedOut) *perceivedOut = table->exts[it->second].perceived;
    return 1;
  }
  std::lock_guard<std::mutex> lock(store_->Mutex());
  int64_t id = absolute ? rootId_ : (current_ ? current_ : rootId_);
  // The open key may have been deleted through another Registry or by another process since it was
  // opened.
  if (!absolute && current_ && !store_->KeyAlive(current_)) return 0;
  // The transaction starts only at the first missing level, so opening an existing key takes no
  // write lock. For "A\B\C" with A present, A is found, then BEGIN, B and C are added, and COMMIT
  // makes both visible together.
  bool began = false;
  try {
    for (const UnicodeString& p : parts) {
      int64_t next = store_->FindKey(id, p);
      if (next == 0) {
        // No transaction can be open at this return, since one is begun only when `create` is set.
        if (!create) return 0;
        if (!began) {
          store_->Begin();
          began = true;
          next = store_->FindKey(id, p);  // another process may have made it meanwhile
        }
        if (next == 0) next = store_->AddKey(id, p);
      }
      id = next;
    }
    if (began) store_->Commit();
  } catch (...) {
    // Undoes the levels added so far, so a failure leaves no half-made path.
    if (began) store_->Rollback();
    throw;
  }
  if (fullPath) {
    // Done last, because it moves the names out of `parts`. With "Software\X" open, the path "Y"
    // gives "Software\X\Y", in the caller's spelling.
    for (UnicodeString& p : parts) base.push_back(std::move(p));
    *fullPath = JoinPath(base);
  }
  return id;
}

bool Registry::OpenKey(const UnicodeString& path, bool canCreate) {
  // Without write access, or for another root, canCreate is dropped silently and a missing key
  // simply gives false.
  const bool create = canCreate && access_ == RegAccess::All && root_ == RootKey::CurrentUser;
  UnicodeString full;
  UnicodeString perceived = perceived_;
  const int64_t id = Resolve(path, create, &full, &perceived);
  // The root of ClassesRoot has the id 0, so there an empty path is success and not "missing". A
  // failed call returns before anything changes, and the key opened earlier stays open.
  if (id == 0 && !(root_ == RootKey::ClassesRoot && SplitPath(path).empty())) return false;
  current_ = id;
  perceived_ = id ? perceived : UnicodeString();
  currentPath_ = full;
  readOnlyKey_ = false;
  return true;
}

bool Registry::OpenKeyReadOnly(const UnicodeString& path) {
  if (!OpenKey(path, false)) return false;
  // Set after OpenKey, which clears it; RequireWrite then refuses changes to values through this
  // key.
  readOnlyKey_ = true;
  return true;
}

// Later relative paths and value calls go to the root again.
void Registry::CloseKey() {
  current_ = 0;
  perceived_.clear();
  currentPath_.clear();
  readOnlyKey_ = false;
}

bool Registry::KeyExists(const UnicodeString& path) {
  if (root_ == RootKey::ClassesRoot) return SplitPath(path).empty() || Resolve(path, false, nullptr) != 0;
  return Resolve(path, false, nullptr) != 0;
}

bool Registry::CreateKey(const UnicodeString& path) {
  if (access_ != RegAccess::All || root_ != RootKey::CurrentUser) return false;
  return Resolve(path, true, nullptr) != 0;
}

bool Registry::DeleteKey(const UnicodeString& path) {
  if (access_ != RegAccess::All || root_ != RootKey::CurrentUser) return false;
  // An empty path would resolve to the open key or the root, so it is refused.
  if (SplitPath(path).empty()) return false;
  const int64_t id = Resolve(path, false, nullptr);
  if (id == 0) return false;
  // Locked only now, because Resolve takes and releases the same mutex. If the key goes in
  // between, the store finds no row and the result is false.
  std::lock_guard<std::mutex> lock(store_->Mutex());
  return store_->DeleteKey(id);
}

// Every value write and deletion passes here first. It also guarantees that store_ is set, since
// only CurrentUser gets past it.
void Registry::RequireWrite(const UnicodeString& name) const {
  if (access_ != RegAccess::All || readOnlyKey_ || root_ != RootKey::CurrentUser)
    throw RegistryError(u"Failed to set data for '" + name + u"': access denied");
}

RegDataType Registry::GetDataType(const UnicodeString& name) {
  if (root_ == RootKey::ClassesRoot) {
    // An open extension has this one value, and only when its kind is known; its name is compared
    // without regard to case.
    if (current_ == 0 || !SameText(name, u"PerceivedType")) return REG_NONE;
    return perceived_.empty() ? REG_NONE : REG_SZ;
  }
  uint32_t type = 0;
  RawBytes data;
  std::lock_guard<std::mutex> lock(store_->Mutex());
  return store_->ReadValue(current_ ? current_ : rootId_, name, type, data, exactNames_) ? RegDataType(type) : REG_NONE;
}

bool Registry::ValueExists(const UnicodeString& name) { return GetDataType(name) != REG_NONE; }

// Fetches the raw bytes and throws RegistryValueError both when the value is missing and when its
// type is neither `type` nor `alt`. Callers that accept a single type pass it twice.
RawBytes Registry::ReadTyped(const UnicodeString& name, RegDataType type, RegDataType alt) {
  uint32_t stored = REG_NONE;
  RawBytes data;
  bool found = false;
  if (root_ == RootKey::ClassesRoot) {
    if (current_ != 0 && SameText(name, u"PerceivedType")) {
      if (!perceived_.empty()) {
        found = true;
        stored = REG_SZ;
        data = ToUtf16LEBytes(perceived_);
      }
    }
  } else {
    std::lock_guard<std::mutex> lock(store_->Mutex());
    found = store_->ReadValue(current_ ? current_ : rootId_, name, stored, data, exactNames_);
  }
  if (!found) throw RegistryValueError(u"Failed to get data for '" + name + u"'");
  if (stored != type && stored != alt) throw RegistryValueError(u"Invalid data type for '" + name + u"'");
  return data;
}

int32_t Registry::ReadInteger(const UnicodeString& name) {
  const RawBytes b = ReadTyped(name, REG_DWORD, REG_DWORD);
  // The type tag does not guarantee the length, so it is checked before the bytes are indexed.
  if (b.size() != 4) throw RegistryValueError(u"Invalid data type for '" + name + u"'");
  return int32_t(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}

int64_t Registry::ReadInt64(const UnicodeString& name) {
  const RawBytes b = ReadTyped(name, REG_QWORD, REG_QWORD);
  if (b.size() != 8) throw RegistryValueError(u"Invalid data type for '" + name + u"'");
  uint64_t v = 0;
  // Runs from the highest byte down, the reverse of QwordBytes.
  for (int i = 7; i >= 0; --i) v = v << 8 | b[size_t(i)];
  return int64_t(v);
}

RawBytes Registry::ReadBinary(const UnicodeString& name) { return ReadTyped(name, REG_BINARY, REG_BINARY); }

std::vector<UnicodeString> Registry::ReadMultiString(const UnicodeString& name) {
  const RawBytes b = ReadTyped(name, REG_MULTI_SZ, REG_MULTI_SZ);
  const UnicodeString all = FromUtf16LEBytes(b.data(), b.size());
  std::vector<UnicodeString> out;
  UnicodeString cur;
  // Each NUL ends one string, so two NULs in a row give an empty string in the list, and text is
  // returned only once a NUL closes it.
  for (char16_t c : all) {
    if (c == 0) {
      out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

UnicodeString Registry::ReadString(const UnicodeString& name) {
  try {
    const RawBytes b = ReadTyped(name, REG_SZ, REG_EXPAND_SZ);
    return FromUtf16LEBytes(b.data(), b.size());
  } catch (const RegistryValueError&) {
    // Sorts out why ReadTyped threw: a missing value reads as an empty string, while a value of
    // another type still throws.
    if (GetDataType(name) == REG_NONE) return {};
    throw;
  }
}

void Registry::Write(const UnicodeString& name, RegDataType type, const RawBytes& data) {
  RequireWrite(name);
  // Locked after the access check, which needs no store and may throw.
  std::lock_guard<std::mutex> lock(store_->Mutex());
  store_->WriteValue(current_ ? current_ : rootId_, name, type, data, exactNames_);
}

void Registry::WriteInteger(const UnicodeString& name, int32_t value) {
  Write(name, REG_DWORD, DwordBytes(uint32_t(value)));
}

void Registry::WriteInt64(const UnicodeString& name, int64_t value) {
  Write(name, REG_QWORD, QwordBytes(uint64_t(value)));
}

void Registry::WriteString(const UnicodeString& name, const UnicodeString& value) {
  Write(name, REG_SZ, ToUtf16LEBytes(value));
}

void Registry::WriteExpandString(const UnicodeString& name, const UnicodeString& value) {
  Write(name, REG_EXPAND_SZ, ToUtf16LEBytes(value));
}

void Registry::WriteBinary(const UnicodeString& name, const RawBytes& value) { Write(name, REG_BINARY, value); }

void Registry::WriteMultiString(const UnicodeString& name, const std::vector<UnicodeString>& value) {
  UnicodeString all;
  for (const UnicodeString& s : value) {
    all += s;
    // One NUL after each string and no extra one at the end: {"a", "", "b"} is stored as a, NUL,
    // NUL, b, NUL and reads back as the same three strings. A further NUL would read back as an
    // additional empty string.
    all += char16_t(0);
  }
  Write(name, REG_MULTI_SZ, ToUtf16LEBytes(all));
}

bool Registry::DeleteValue(const UnicodeString& name) {
  RequireWrite(name);
  std::lock_guard<std::mutex> lock(store_->Mutex());
  return store_->DeleteValue(current_ ? current_ : rootId_, name, exactNames_);
}

std::vector<UnicodeString> Registry::GetValueNames() {
  if (root_ == RootKey::ClassesRoot) {
    // Mirrors GetDataType: nothing is listed that could not also be read.
    if (current_ == 0 || perceived_.empty()) return {};
    return {u"PerceivedType"};
  }
  std::lock_guard<std::mutex> lock(store_->Mutex());
  return store_->Names(RegistryStore::kValueNames, current_ ? current_ : rootId_);
}

std::vector<RegValue> Registry::GetValues() {
  if (root_ == RootKey::ClassesRoot) {
    if (current_ == 0 || perceived_.empty()) return {};
    return {{u"PerceivedType", REG_SZ, ToUtf16LEBytes(perceived_)}};
  }
  std::lock_guard<std::mutex> lock(store_->Mutex());
  return store_->Values(current_ ? current_ : rootId_);
}

std::vector<UnicodeString> Registry::GetKeyNames() {
  if (root_ == RootKey::ClassesRoot) {
    // Extensions have no subkeys, so names are listed only while no extension is open.
    if (current_ != 0) return {};
    std::vector<UnicodeString> out;
    for (const MimeExt& e : Mime()->exts) out.push_back(e.name);
    return out;
  }
  std::lock_guard<std::mutex> lock(store_->Mutex());
  return store_->Names(RegistryStore::kKeyNames, current_ ? current_ : rootId_);
}

}  // namespace platform
