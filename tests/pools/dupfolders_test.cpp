// The duplicate-folders search over real trees, against an oracle of canonical folder forms.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "pools/ContentChecksum.h"
#include "pools/DevicePaths.h"
#include "scan/DuplicateFolders.h"
#include "scan/GroupItems.h"
#include "scan/ScanItem.h"
#include "tests/common/fault_injection.h"
#include "tests/common/folder_search.h"
#include "tests/pools/pools_fixture.h"
#include "tests/scan/scan_fixture.h"

using namespace pooltest;
namespace fs = std::filesystem;

using Groups = std::set<std::set<std::string>>;

namespace {

sCriteria ContentCriteria() {
  sCriteria c;
  c.SetAllOff();
  c.Mode = 0;
  c.SameContent = 1;
  c.CalculateConstants();
  return c;
}

// ---- the oracle: a folder's canonical form is the sorted list of its non-empty regular files'
// bytes and its non-empty sub-folders' forms; equal forms are equal folders.
std::string FormOf(const fs::path& dir, std::map<std::string, std::vector<std::string>>& byForm) {
  // Names never enter a part, so folders whose files are merely named differently get equal forms.
  // The leading D or F keeps a sub-folder from passing for a file that holds the same characters.
  std::vector<std::string> parts;
  std::error_code ec;
  // A folder that cannot be opened gives an empty loop and so counts as empty.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    // The status of the entry itself and not of a link's target, so links are neither folders nor
    // regular files here, and a cycle of links cannot trap the recursion.
    const fs::file_status s = e.symlink_status();
    if (fs::is_directory(s)) {
      const std::string f = FormOf(e.path(), byForm);
      // A sub-folder with no content anywhere below it leaves no trace in its parent's form.
      if (!f.empty()) parts.push_back("D" + f);
    } else if (fs::is_regular_file(s) && fs::file_size(e.path()) > 0) {
      const std::string bytes = ReadBytes(e.path());
      parts.push_back("F" + std::to_string(bytes.size()) + ":" + bytes);
    }
  }
  // Returns before anything is recorded, so folders without content never form a group with each
  // other.
  if (parts.empty()) return {};
  // Makes the form independent of the order in which the system lists the entries. Equal parts
  // stay side by side, so two copies of a file differ from one.
  std::sort(parts.begin(), parts.end());
  std::string form = "(";
  // The length before each part keeps the borders clear, so that different lists cannot run
  // together into the same text. A file holding aaaa becomes the part F4:aaaa, and a folder with
  // just that file becomes (7#F4:aaaa).
  for (const auto& p : parts) form += std::to_string(p.size()) + "#" + p;
  form += ")";
  // Sub-folders are recorded during the recursion, so one call on a root files its whole tree
  // under its forms.
  byForm[form].push_back(dir.string());
  return form;
}

// True only for paths strictly inside. The check for the slash keeps /t/ab from counting as inside
// /t/a, and the comparison of sizes comes first so that the index is within the string.
bool InsideOf(const std::string& inner, const std::string& outer) {
  return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

// The groups that a search must find, worked out directly from the files. The roots must not lie
// inside one another: a folder reached from two roots would be listed twice and look like its own
// duplicate.
Groups OracleGroups(const std::vector<fs::path>& roots) {
  std::map<std::string, std::vector<std::string>> byForm;
  for (const auto& r : roots) FormOf(r, byForm);
  std::vector<std::vector<std::string>> groups;
  for (auto& [form, paths] : byForm)
    if (paths.size() >= 2) groups.push_back(paths);
  // A group is dropped when its folders lie inside pairwise different folders of another.
  const auto implied = [](const std::vector<std::string>& g, const std::vector<std::string>& h) {
    // Each folder of the outer group can hold one folder of the inner group. X/sub and Y/sub fit
    // into X and Y, so their group is dropped; with X/a, X/b, Y/a and Y/b the second folder under
    // X finds X taken, so that group stays.
    std::vector<bool> used(h.size(), false);
    for (const auto& f : g) {
      bool found = false;
      for (size_t k = 0; k < h.size() && !found; ++k)
        if (!used[k] && InsideOf(f, h[k])) used[k] = found = true;
      if (!found) return false;
    }
    return true;
  };
  Groups out;
  for (size_t i = 0; i < groups.size(); ++i) {
    bool drop = false;
    // Compares with each other group, also with those that are dropped themselves, so the outcome
    // does not depend on the order of the groups.
    for (size_t k = 0; k < groups.size() && !drop; ++k)
      if (k != i && implied(groups[i], groups[k])) drop = true;
    if (!drop) out.insert(std::set<std::string>(groups[i].begin(), groups[i].end()));
  }
  return out;
}

// Four bytes at `at` of `bytes` chosen so that its CRC-32 becomes `target` (CRC-32 is affine in
// the message bits: solve the 32 x 32 system over GF(2)).
void ForceCrc32(std::string& bytes, size_t at, uint32_t target) {
  const auto crc = [&] { return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()))); };
  // The four patch bytes start at zero, so that base is the checksum with no patch bit set and
  // each bit's effect can be measured against it.
  for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = 0;
  const uint32_t base = crc();
  uint32_t cols[32];
  for (int b = 0; b < 32; ++b) {
    // Sets patch bit b alone: bit 10, for example, is bit 2 of the second byte, value 4. The
    // change it makes in the checksum becomes column b, and the byte is cleared again for the next
    // bit.
    bytes[at + size_t(b / 8)] = char(1 << (b % 8));
    cols[b] = crc() ^ base;
    bytes[at + size_t(b / 8)] = 0;
  }
  // Gaussian elimination: rows are output bits, unknowns the 32 patch bits.
  uint64_t rows[32];
  // The change that the patch bits must bring about together, since the effects of single bits
  // combine by exclusive or.
  const uint32_t want = target ^ base;
  for (int r = 0; r < 32; ++r) {
    // One equation for each bit of the checksum: bits 0 to 31 say which patch bits flip it, and
    // bit 32 holds the wanted right-hand side. Keeping both in one word lets the elimination
    // change them in one step.
    uint64_t row = 0;
    for (int b = 0; b < 32; ++b)
      if ((cols[b] >> r) & 1) row |= uint64_t(1) << b;
    if ((want >> r) & 1) row |= uint64_t(1) << 32;
    rows[r] = row;
  }
  int rank = 0;
  int pivotOf[32];
  for (int c = 0; c < 32; ++c) {
    pivotOf[c] = -1;
    int p = -1;
    // Rows above rank already serve as pivots for earlier columns, so the search begins below
    // them.
    for (int r = rank; r < 32; ++r)
      if ((rows[r] >> c) & 1) {
        p = r;
        break;
      }
    // No row is left for this column: its patch bit is free and stays 0, as pivotOf is -1.
    if (p < 0) continue;
    std::swap(rows[p], rows[rank]);
    // Clears the column in all the other rows, not just in those below, so that each pivot row
    // ends up giving its own unknown directly and no back substitution is needed.
    for (int r = 0; r < 32; ++r)
      if (r != rank && ((rows[r] >> c) & 1)) rows[r] ^= rows[rank];
    pivotOf[c] = rank++;
  }
  uint32_t x = 0;
  for (int c = 0; c < 32; ++c)
    if (pivotOf[c] >= 0 && ((rows[pivotOf[c]] >> 32) & 1)) x |= 1u << c;
  // Writes x back lowest byte first, the same numbering as b / 8 and b % 8 above; another order
  // would put the solved bits in the wrong places.
  for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = char((x >> (8 * i)) & 0xFF);
  // A fatal assertion needs a function that returns void. It leaves this helper alone, and the
  // calling test goes on.
  ASSERT_EQ(crc(), target);
}

}  // namespace

// Runs the folder search on real folders without the main window. Run leaves its search, pool and
// folder search in the members, so that a test can read the groups, figures and progress
// afterwards.
class DupFolders : public WithDb {
 protected:
  // Runs the folder search over the roots; its groups as sets of absolute paths.
  Groups Run(const std::vector<fs::path>& roots, sScanParams p = {}, const std::atomic<bool>* abort = nullptr,
             const std::function<void(TDuplicateFolders&)>& beforeSearch = {}) {
    // The folder search and the pool of an earlier run go first, as both were built on a pointer
    // to the search that is replaced below.
    df_.reset();
    pool_.reset();
    std::vector<UnicodeString> sources;
    for (const auto& r : roots) sources.push_back(U(r));
    search_ = std::make_unique<TScan>(p, ContentCriteria(), nullptr, sources);
    pool_ = std::make_unique<scantest::TTestPool>(search_.get(), 0);
    pool_->AddDevice(u"0-/", 4, false);
    // With false the tree comes from BuildTrees; the tests that pass true fill the nodes
    // themselves or let the collection do it.
    df_ = std::make_unique<TDuplicateFolders>(search_.get(), false);
    // The functions that read checksums and compare bytes are handed over from the pools' code and
    // must be set before Search.
    df_->Checksums = {&RetreiveData, &VerifyIdentical};
    // An abort flag that is never raised, for callers that give none; static, so it outlives the
    // call.
    static const std::atomic<bool> never{false};
    df_->BuildTrees(sources, abort ? abort : &never);
    // The point between building and searching: the tree is complete here and no folder has been
    // compared yet.
    if (beforeSearch) beforeSearch(*df_);
    df_->Search(pool_.get(), nullptr, abort ? abort : &never);
    Groups out;
    for (TGroupItems* g : df_->Groups()) {
      // Sets make the comparison independent of the order of groups and of the folders in them.
      std::set<std::string> s;
      for (TScanItem* i : g->Items) s.insert(platform::ToUtf8(i->GetPathFilename()));
      out.insert(s);
    }
    return out;
  }
  std::string P(const std::string& rel) { return (tmp() / rel).string(); }
  // Takes the objects down in the reverse of the order in which they were built, before the base
  // class removes what lies beneath them.
  void TearDown() override {
    df_.reset();
    pool_.reset();
    search_.reset();
    WithDb::TearDown();
  }

  std::unique_ptr<TScan> search_;
  std::unique_ptr<scantest::TTestPool> pool_;
  std::unique_ptr<TDuplicateFolders> df_;
};

TEST_F(DupFolders, CapacityTable) {
  std::vector<int32_t> seen;
  int32_t c = 0;
  // Each capacity is fed back in as the next input, starting from the empty list's 0.
  for (int i = 0; i < 19; ++i) seen.push_back(c = SFolderList::NextCapacity(c));
  // From 13 on, each value is the one before plus half of it, rounded down: 13, 19, 28, 42.
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 4, 6, 8, 9, 11, 13, 19, 28, 42, 63, 94, 141, 211, 316, 474, 711}));
  // The list grows through the table and keeps its references.
  TFolderHeap heap;
  SFolderList list;
  SFolder nodes[40];
  for (auto& n : nodes) {
    // Grow is called before each append, also when there is still room, and must then leave the
    // list usable.
    ASSERT_TRUE(SFolderList::Grow(list, &heap));
    list.Items[list.Count++] = &n;
  }
  // Forty entries do not fit in 28, so the list stands at the next value of the table, 42.
  EXPECT_EQ(list.Capacity, 42);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(list.Items[i], &nodes[i]);
  // A heap that cannot grow refuses.
  TFolderHeap small;
  // With this limit the heap can serve the capacities 1 and 2, but not the step to 3.
  small.Limit = 24;
  SFolderList l2;
  ASSERT_TRUE(SFolderList::Grow(l2, &small));
  // Count is raised by hand, as no node is stored; it makes the list full, so the next Grow really
  // has to allocate.
  l2.Count = 1;
  EXPECT_TRUE(SFolderList::Grow(l2, &small));
  l2.Count = 2;
  EXPECT_FALSE(SFolderList::Grow(l2, &small));
}

TEST_F(DupFolders, Cases) {
  // One small tree and the groups it must give. Params may be left empty, which means the default
  // parameters.
  struct Case {
    const char* Name;
    std::function<void(const fs::path&)> Make;
    std::function<void(sScanParams&)> Params;
    std::vector<std::vector<std::string>> Expected;  // relative to the case's folder
  };
  const auto w = [](const fs::path& p, const std::string& bytes) { WriteBytes(p, bytes); };
  const Case cases[] = {
      {"same files, other names",
       [&](const fs::path& t) {
         // Sizes and bytes agree pair by pair, x with p and y with q, while no name is shared.
         w(t / "A" / "x", std::string(10, 'x')), w(t / "A" / "y", std::string(20, 'y'));
         w(t / "B" / "p", std::string(10, 'x')), w(t / "B" / "q", std::string(20, 'y'));
       },
       {}, {{"A", "B"}}},
      {"sub-folders named differently",
       [&](const fs::path& t) {
         // s1 and s2 are equal as well, but they lie in A and B, so the pair A and B already
         // covers them and they form no group.
         w(t / "A" / "s1" / "f", "content one"), w(t / "A" / "g", "content two");
         w(t / "B" / "s2" / "f", "content one"), w(t / "B" / "g", "content two");
       },
       {}, {{"A", "B"}}},
      {"only empty files", [&](const fs::path& t) { w(t / "A" / "e", ""), w(t / "B" / "e", ""); }, {}, {}},
      {"nested pair dropped",
       [&](const fs::path& t) {
         w(t / "X" / "sub" / "f", "deep"), w(t / "X" / "g", "top");
         w(t / "Y" / "sub" / "f", "deep"), w(t / "Y" / "g", "top");
       },
       {}, {{"X", "Y"}}},
      {"three in one group",
       [&](const fs::path& t) {
         for (const char* n : {"A", "B", "C"}) w(t / n / "f", "same bytes");
       },
       {}, {{"A", "B", "C"}}},
      {"equal sizes, other contents",
       [&](const fs::path& t) { w(t / "A" / "f", "aaaa"), w(t / "B" / "f", "bbbb"); }, {}, {}},
      {"siblings inside an equal pair stay",
       [&](const fs::path& t) {
         for (const char* top : {"X", "Y"})
           for (const char* s : {"a", "b"}) w(t / top / s / "f", "sibling");
       },
       {}, {{"X", "Y"}, {"X/a", "X/b", "Y/a", "Y/b"}}},
      {"a differing hidden file",
       [&](const fs::path& t) {
         // The visible files agree and .h differs with the same length. The default parameters
         // keep hidden files from the pools, yet the folder's equality must still see them.
         w(t / "A" / "f", "same"), w(t / "A" / ".h", "one");
         w(t / "B" / "f", "same"), w(t / "B" / ".h", "two");
       },
       {}, {}},
      {"a hidden folder counts",
       [&](const fs::path& t) {
         w(t / "A" / "f", "same"), w(t / "A" / ".git" / "c", "history");
         w(t / "B" / "f", "same");
       },
       {}, {}},
      {"a file left out by the name filter still counts",
       [&](const fs::path& t) {
         // The mask lets f.txt through alone. If f.bin were forgotten for that reason, A and B
         // would be reported as equal although their contents differ.
         w(t / "A" / "f.txt", "same"), w(t / "A" / "f.bin", "one");
         w(t / "B" / "f.txt", "same"), w(t / "B" / "f.bin", "two");
       },
       [](sScanParams& p) { p.FilterFileNameMode = 1, p.FileNameMasks = u"*.txt"; }, {}},
      {"links and FIFOs count for nothing",
       [&](const fs::path& t) {
         w(t / "A" / "f", "same"), w(t / "B" / "f", "same");
         // Neither the link in A nor the FIFO in B may make the two folders differ.
         fs::create_symlink(t / "A" / "f", t / "A" / "link");
         ASSERT_EQ(mkfifo((t / "B" / "fifo").c_str(), 0600), 0);
       },
       {}, {{"A", "B"}}},
      {"a linked folder is not walked",
       [&](const fs::path& t) {
         w(t / "real" / "f", "linked bytes"), w(t / "other" / "f", "linked bytes");
         // alias has the same bytes as real and other, but links are not followed here, so the
         // group has two folders and not three.
         fs::create_directory_symlink(t / "real", t / "alias");
       },
       {}, {{"real", "other"}}},
      {"a folder reached twice through a link gives one node",
       [&](const fs::path& t) {
         w(t / "real" / "f", "linked bytes");
         // With links followed, real is reached under two names. It must not be reported as a
         // duplicate of itself, since deleting one would delete both.
         fs::create_directory_symlink(t / "real", t / "alias");
       },
       [](sScanParams& p) { p.FollowJunctionPoints = 1; }, {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A folder for each case, and it is the only root of its run, so cases cannot find duplicates
    // in one another.
    const fs::path t = tmp() / ("case" + std::to_string(n++));
    fs::create_directories(t);
    c.Make(t);
    sScanParams p;
    // Calling an empty std::function would throw, so a case without parameters is passed over.
    if (c.Params) c.Params(p);
    Groups expected;
    for (const auto& g : c.Expected) {
      std::set<std::string> s;
      for (const auto& r : g) s.insert((t / r).string());
      expected.insert(s);
    }
    EXPECT_EQ(Run({t}, p), expected);
  }
}

TEST_F(DupFolders, AFolderThatCannotBeLinkedKeepsItsParentOut) {
  const fs::path t = tmp() / "t";
  WriteBytes(t / "X" / "f", "same");
  WriteBytes(t / "Y" / "f", "same");
  WriteBytes(t / "Y" / "extra" / "e", "only in Y");
  // A run without roots, made just for the search_ and pool_ that it leaves behind.
  Run({});
  // Built as the collection builds it; the heap is full when Y's sub-folder is to be linked.
  TDuplicateFolders d(search_.get(), true);
  d.Checksums = {&RetreiveData, &VerifyIdentical};
  // A find record with nothing but a name and a size, enough to add nodes without files on the
  // disk.
  const auto record = [](const std::string& name, uint32_t size) {
    sFindData r;
    r.FileName = platform::FromUtf8(name);
    r.SizeLow = size;
    return r;
  };
  SFolder* x = d.AddFolder(U(t / "X"), record("X", 0), 0, false);
  d.AddFile(x, U(t / "X"), record("f", 4), nullptr);
  SFolder* y = d.AddFolder(U(t / "Y"), record("Y", 0), 0, false);
  d.AddFile(y, U(t / "Y"), record("f", 4), nullptr);
  SFolder* extra = d.AddFolder(U(t / "Y" / "extra"), record("extra", 0), 1, false);
  d.AddFile(extra, U(t / "Y" / "extra"), record("e", 9), nullptr);
  // The limit is set to what is already in use, so no further allocation from the heap can
  // succeed.
  d.Heap().Limit = d.Heap().Used();
  d.LinkFolder(y, extra);
  EXPECT_TRUE(y->Flags & kFolderFailed);
  // The 4 bytes of f and the 9 of extra/e: the size still counts the sub-folder that could not be
  // linked.
  EXPECT_EQ(y->TotalSize(), 13u);
  // A file that cannot be linked does the same.
  SFolder* z = d.AddFolder(U(t / "Z"), record("Z", 0), 0, false);
  d.AddFile(z, U(t / "Z"), record("f", 4), nullptr);
  EXPECT_TRUE(z->Flags & kFolderFailed);
  static const std::atomic<bool> never{false};
  d.Search(pool_.get(), nullptr, &never);
  // X, Y and Z each hold a file f of 4 bytes. Y and Z are incomplete and may not be compared,
  // which leaves X without a partner.
  EXPECT_TRUE(d.Groups().empty());
}

TEST_F(DupFolders, ACrc32CollisionIsNotAMatch) {
  OpenDb(1);
  std::string a = Pattern(9000, 1);
  std::string b = a;
  // Makes the two contents differ well away from the patch; the next line then changes the four
  // bytes at 8990 to 8993 until b has the checksum of a.
  b[8000] ^= 0x55;
  ForceCrc32(b, 8990, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(a.data()), uInt(a.size()))));
  ASSERT_NE(a, b);
  const fs::path t = tmp() / "t";
  WriteBytes(t / "X" / "f", a);
  WriteBytes(t / "Y" / "f", b);
  WriteBytes(t / "Z" / "f", a);
  // Y has the size and the CRC-32 of the other two, so a search that relied on those would report
  // three folders.
  EXPECT_EQ(Run({t}), (Groups{{P("t/X"), P("t/Z")}}));
}

TEST_F(DupFolders, AStaleCacheRowIsNotAMatch) {
  const fs::path t = tmp() / "t";
  WriteBytes(t / "X" / "f", std::string(6000, 'a'));
  WriteBytes(t / "Y" / "f", std::string(6000, 'a'));
  // The first run finds the pair and leaves a cached row for each file, which the next step makes
  // outdated.
  EXPECT_EQ(Run({t}), (Groups{{P("t/X"), P("t/Y")}}));
  // Y's file gets new bytes of the same size with its old time: its cached row is stale.
  struct stat st {};
  // Takes the old times before the rewrite, which would otherwise replace them.
  ASSERT_EQ(stat((t / "Y" / "f").c_str(), &st), 0);
  // Still 6000 bytes, with just the last one changed, so neither the size nor the start of the
  // file gives the change away.
  WriteBytes(t / "Y" / "f", std::string(5999, 'a') + "b");
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  // Puts the old access and modification times back, so that size and modification time look
  // untouched and the row still seems to fit.
  ASSERT_EQ(utimensat(AT_FDCWD, (t / "Y" / "f").c_str(), times, 0), 0);
  // The cached checksums still agree, so the pair has to be turned down by comparing the files
  // themselves.
  EXPECT_EQ(Run({t}), Groups{});
  // The row was corrected: the next search sees different keys at once.
  EXPECT_EQ(Run({t}), Groups{});
}

TEST_F(DupFolders, AbortDuringTheComparisonsMakesNoGroups) {
  const fs::path t = tmp() / "t";
  for (int i = 0; i < 4; ++i) WriteBytes(t / ("d" + std::to_string(i)) / "f", std::string(1000, 'q'));
  std::atomic<bool> abort{false};
  // The flag goes up after the trees are built and before Search starts. Left alone, the four
  // equal folders would make one group.
  const Groups g = Run({t}, {}, &abort, [&](TDuplicateFolders&) { abort = true; });
  EXPECT_TRUE(g.empty());
  EXPECT_TRUE(df_->Groups().empty());
}

TEST_F(DupFolders, ThePausePointComesOncePerBucketOfTwoOrMore) {
  const fs::path t = tmp() / "t";
  WriteBytes(t / "A" / "f", std::string(100, 'z'));
  WriteBytes(t / "B" / "f", std::string(100, 'z'));
  WriteBytes(t / "C" / "g", std::string(300, 'y'));
  WriteBytes(t / "D" / "g", std::string(300, 'y'));
  WriteBytes(t / "E" / "h", "alone");
  std::vector<UnicodeString> sources = {U(t)};
  // Builds the same objects as Run, but passes a pause function to Search, where Run passes none.
  const auto run = [&](const std::function<bool()>& pause) {
    search_ = std::make_unique<TScan>(sScanParams{}, ContentCriteria(), nullptr, sources);
    pool_ = std::make_unique<scantest::TTestPool>(search_.get(), 0);
    pool_->AddDevice(u"0-/", 4, false);
    df_ = std::make_unique<TDuplicateFolders>(search_.get(), false);
    df_->Checksums = {&RetreiveData, &VerifyIdentical};
    static const std::atomic<bool> never{false};
    df_->BuildTrees(sources, &never);
    df_->Search(pool_.get(), pause, &never);
    return df_->Groups().size();
  };
  int calls = 0;
  // The function counts its calls and returns true, which lets the search go on. A goes with B and
  // C with D, which makes two calls; E and the root t have no partner and cause none.
  EXPECT_EQ(run([&] { return ++calls > 0; }), 2u);
  EXPECT_EQ(calls, 2);
  // A pause point that ends the run (the thread was stopped while paused): no groups.
  EXPECT_EQ(run([] { return false; }), 0u);
}

TEST_F(DupFolders, ProgressAndFigures) {
  const fs::path t = tmp() / "t";
  WriteBytes(t / "A" / "f", std::string(100, 'z'));
  WriteBytes(t / "B" / "f", std::string(100, 'z'));
  WriteBytes(t / "C" / "g", std::string(7, 'c'));
  Run({t});
  // More folders than the collection counted (it counted none): done stays within the total.
  int64_t done = -1, total = -1;
  df_->GetProgress(done, total);
  // No collection ran, so FoldersFound is still 0, and the total follows it although the tree
  // itself has four folders.
  EXPECT_EQ(total, 0);
  EXPECT_EQ(done, 0);
  search_->FoldersFound = 2;
  df_->GetProgress(done, total);
  // The total is twice the folders found, here 2 x 2.
  EXPECT_EQ(total, 4);
  EXPECT_GE(done, 0);
  EXPECT_LE(done, total);
  const sFolderStatistics& s = df_->Statistics();
  EXPECT_EQ(s.Groups, 1);
  // One folder of the pair counts as the duplicate, and its 100 bytes are what could be saved.
  EXPECT_EQ(s.DuplicateFolders, 1);
  EXPECT_EQ(s.WastedBytes, 100);
  EXPECT_EQ(s.Folders, 4);  // t, A, B, C
}

TEST_F(DupFolders, DeepAndWideTrees) {
  const fs::path t = tmp() / "t";
  // 2,000 levels, made from inside: the paths go beyond PATH_MAX.
  fs::create_directories(t / "one");
  // The chain is made by stepping into each new folder, since a single call could not take the
  // full path; the old working folder is kept so that the test can return to it.
  const fs::path cwd = fs::current_path();
  fs::current_path(t / "one");
  for (int i = 0; i < 2000; ++i) {
    ASSERT_EQ(mkdir("d", 0700), 0);
    ASSERT_EQ(chdir("d"), 0);
  }
  std::ofstream("leaf") << "bottom";
  fs::current_path(cwd);
  WriteBytes(t / "two" / "leaf", "bottom");
  // 3,000 empty folders and one file in one folder.
  WriteBytes(t / "wide" / "w", "w");
  for (int i = 0; i < 3000; ++i) fs::create_directories(t / "wide" / std::to_string(i));
  std::string deepest = P("t/one");
  for (int i = 0; i < 2000; ++i) deepest += "/d";
  // Each folder up the chain holds one level more than the one below it, so no two of them are
  // equal and just the deepest one matches two.
  EXPECT_EQ(Run({t}), (Groups{{deepest, P("t/two")}}));
  // The 3,000 empty folders do not appear in this count.
  EXPECT_EQ(df_->Statistics().Folders, 4 + 2000);  // t, one, two, wide and the chain
}

TEST_F(DupFolders, GeneratedTreesAgainstTheOracle) {
  // A fixed seed, so that a failing tree can be made again by running the test once more.
  std::mt19937 rng(20261226);
  const fs::path t = tmp() / "gen";
  // Top trees of a few levels; a third copied once or twice, some copies changed a little.
  std::vector<fs::path> tops;
  std::function<void(const fs::path&, int)> make = [&](const fs::path& at, int depth) {
    fs::create_directories(at);
    const int files = int(rng() % 4);
    for (int f = 0; f < files; ++f) {
      // About a third of the files are empty, which must not influence the result. The others have
      // 1 to 9000 bytes from six patterns.
      const size_t size = rng() % 3 == 0 ? 0 : 1 + rng() % 9000;
      WriteBytes(at / ("f" + std::to_string(f)), Pattern(size, rng() % 6));
    }
    if (depth < 3)
      for (int s = 0, n = int(rng() % 3); s < n; ++s) make(at / ("s" + std::to_string(s)), depth + 1);
  };
  for (int i = 0; i < 24; ++i) {
    tops.push_back(t / ("top" + std::to_string(i)));
    make(tops.back(), 0);
  }
  int copies = 0;
  // Every third tree, 8 of the 24, gets one or two copies.
  for (size_t i = 0; i < tops.size(); i += 3)
    for (int c = 0, n = 1 + int(rng() % 2); c < n; ++c) {
      const fs::path copy = t / ("copy" + std::to_string(copies++));
      fs::copy(tops[i], copy, fs::copy_options::recursive);
      // A copy gets an extra file, or one flipped bit, or in two cases out of four stays exact.
      switch (rng() % 4) {
        case 0: WriteBytes(copy / "added", "an added file"); break;
        case 1: {
          for (const auto& e : fs::recursive_directory_iterator(copy))
            if (e.is_regular_file() && fs::file_size(e.path()) > 10) {
              std::string b = ReadBytes(e.path());
              // The size stays the same, so only the content can tell this copy from its model.
              b[b.size() / 2] ^= 1;
              WriteBytes(e.path(), b);
              // One changed file is enough, and leaving the loop here means that the folder is not
              // walked further after the write.
              break;
            }
          break;
        }
        default: break;
      }
    }
  const Groups expected = OracleGroups({t});
  // Guards against a generator that makes no duplicates, when two empty results would agree and
  // prove nothing.
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(Run({t}), expected);
}

// ---- whole searches: the identical-files search, then its folders button -----------------------

namespace {

std::set<std::set<std::string>> AsSets(const std::vector<std::vector<UnicodeString>>& groups) {
  std::set<std::set<std::string>> out;
  for (const auto& g : groups) {
    std::set<std::string> s;
    for (const auto& p : g) s.insert(platform::ToUtf8(p));
    out.insert(s);
  }
  return out;
}

// A smaller random tree without empty files, two levels below each top. The same seed gives the
// oracle's tree and the search's tree one shape, as both read what was written once.
void MakeGeneratedTree(const fs::path& t, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<fs::path> tops;
  std::function<void(const fs::path&, int)> make = [&](const fs::path& at, int depth) {
    fs::create_directories(at);
    for (int f = 0, n = int(rng() % 4); f < n; ++f)
      WriteBytes(at / ("f" + std::to_string(f)), Pattern(1 + rng() % 7000, rng() % 5));
    if (depth < 2)
      for (int s = 0, n = int(rng() % 3); s < n; ++s) make(at / ("s" + std::to_string(s)), depth + 1);
  };
  for (int i = 0; i < 12; ++i) {
    tops.push_back(t / ("top" + std::to_string(i)));
    make(tops.back(), 0);
  }
  for (size_t i = 0; i < tops.size(); i += 3) {
    const fs::path copy = t / ("copy" + std::to_string(i));
    fs::copy(tops[i], copy, fs::copy_options::recursive);
    // Of the copied trees 0, 3, 6 and 9, the copies of 3 and 9 get one file more. They no longer
    // equal their models, while their sub-folders still do.
    if (i % 2) WriteBytes(copy / "near-miss", "one file more");
  }
}

}  // namespace

TEST_F(DupFolders, WholeSearchThenTheFoldersButton) {
  const fs::path t = tmp() / "gen";
  MakeGeneratedTree(t, 7);
  const Groups expected = OracleGroups({t});
  ASSERT_FALSE(expected.empty());
  // One thread and eight must give the same groups: the result may not depend on the order in
  // which files are finished.
  for (const int32_t threads : {1, 8}) {
    SCOPED_TRACE(threads);
    sScanParams p;
    p.NumMaxThread = threads;
    ztest::sFolderSearchOptions o;
    o.SearchFolders = true;
    const auto r = ztest::RunFolderSearch(ztest::IdenticalFilesCriteria(), p, {U(t)}, o);
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(AsSets(r.FolderGroups), expected);
    EXPECT_GE(r.KeepAwakeTicks, 1);
    // The folders search reported its end as a search does.
    EXPECT_EQ(r.EndReports, (std::vector<int32_t>{6, 6}));
  }
}

// ---- fast mode: the tree built by the collection ---------------------------------------------

namespace {

// A node as text: path, total size, its files (name:size) and sub-folders, sorted.
std::set<std::string> TreeOf(const TDuplicateFolders& d) {
  std::set<std::string> out;
  for (const SFolder* n : d.Nodes()) {
    std::vector<std::string> parts;
    for (int32_t i = 0; i < n->Files.Count; ++i)
      parts.push_back("f " + platform::ToUtf8(n->Files.Items[i]->Name) + ":" +
                      std::to_string(n->Files.Items[i]->Size()));
    for (int32_t i = 0; i < n->SubFolders.Count; ++i) parts.push_back("d " + platform::ToUtf8(n->SubFolders.Items[i]->Path));
    // Sorting lets two trees compare equal even if their entries were linked in a different order.
    std::sort(parts.begin(), parts.end());
    std::string s = platform::ToUtf8(n->Path) + " = " + std::to_string(n->TotalSize()) + " depth " +
                    std::to_string(n->Depth) + ((n->Flags & kFolderFailed) ? " failed" : "");
    for (const auto& p : parts) s += " | " + p;
    out.insert(s);
  }
  return out;
}

// A and D are equal once empty entries, the link and the FIFO are set aside. B differs from A in
// b.bin and C in .hidden, each time with the same length, so sizes alone cannot separate them. The
// four .git folders are equal, and as B and C are in no pair, they remain a group of their own.
void MakeMixedTree(const fs::path& t) {
  WriteBytes(t / "A" / "a.txt", "alpha");
  WriteBytes(t / "A" / "b.bin", "binary one");
  WriteBytes(t / "A" / ".hidden", "hidden one");
  WriteBytes(t / "A" / ".git" / "objects" / "o", "object");
  WriteBytes(t / "A" / "empty", "");
  WriteBytes(t / "A" / "only-empty" / "e", "");
  fs::create_directories(t / "A" / "nothing");
  WriteBytes(t / "B" / "a.txt", "alpha");
  WriteBytes(t / "B" / "b.bin", "binary two");
  WriteBytes(t / "B" / ".hidden", "hidden one");
  WriteBytes(t / "B" / ".git" / "objects" / "o", "object");
  WriteBytes(t / "C" / "a.txt", "alpha");
  WriteBytes(t / "C" / "b.bin", "binary one");
  WriteBytes(t / "C" / ".hidden", "hidden two");
  WriteBytes(t / "C" / ".git" / "objects" / "o", "object");
  WriteBytes(t / "D" / "a.txt", "alpha");
  WriteBytes(t / "D" / "b.bin", "binary one");
  WriteBytes(t / "D" / ".hidden", "hidden one");
  WriteBytes(t / "D" / ".git" / "objects" / "o", "object");
  fs::create_symlink(t / "A" / "a.txt", t / "D" / "link");
  mkfifo((t / "D" / "fifo").c_str(), 0600);
}

}  // namespace

TEST_F(DupFolders, TheFastTreeEqualsTheWalkedTree) {
  const fs::path t = tmp() / "t";
  MakeMixedTree(t);
  sScanParams p;
  // Filters and hidden folders decide what the pools see, never what a folder holds.
  p.FilterFileNameMode = 1;
  p.FileNameMasks = u"*.txt";
  p.ScanHiddenFiles = 0;
  p.ScanHiddenFolders = 0;
  // The hook gives access to the tree that Run has walked, while its search and pool are still
  // there for building the second one.
  Run({t}, p, nullptr, [&](TDuplicateFolders& walked) {
    TDuplicateFolders fast(search_.get(), true);
    // Lends a local object to an owning pointer, so that the collection fills it. It must be
    // released before fast goes out of scope, or the object would be deleted a second time.
    search_->DuplicateFolders.reset(&fast);
    TCollection collection(search_.get(), {pool_.get(), nullptr, nullptr, nullptr}, nullptr);
    sDevicePlaces d;
    d.Folders.push_back(U(t));
    TDevicePathsTh th(&collection, d);
    th.Start();
    th.WaitFor();
    (void)search_->DuplicateFolders.release();
    EXPECT_EQ(TreeOf(fast), TreeOf(walked));
    // TreeOf returns a set, where a node built twice would vanish; the count shows it.
    EXPECT_EQ(fast.Nodes().size(), walked.Nodes().size());
    // The pools saw the filtered share only.
    EXPECT_EQ(collection.FilesAccepted.load(), 4);
  });
}

TEST_F(DupFolders, WholeFastSearchAgainstTheOracle) {
  const fs::path t = tmp() / "gen";
  MakeGeneratedTree(t, 11);
  MakeMixedTree(t / "mixed");
  const Groups expected = OracleGroups({t});
  for (const uint8_t fast : {uint8_t(0), uint8_t(1)}) {
    SCOPED_TRACE(int(fast));
    sScanParams p;
    p.DuplicateFoldersFastMode = fast;
    // The mask keeps files such as b.bin and near-miss from the pools. The oracle knows no
    // filters, so both modes must still take those files into account.
    p.FilterFileNameMode = 1;
    p.FileNameMasks = u"*.txt|f*";
    ztest::sFolderSearchOptions o;
    o.SearchFolders = true;
    const auto r = ztest::RunFolderSearch(ztest::IdenticalFilesCriteria(), p, {U(t)}, o);
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(AsSets(r.FolderGroups), expected);
  }
}

TEST_F(DupFolders, AnUnlistableSubFolderKeepsItsParentsOut) {
  const fs::path t = tmp() / "t";
  WriteBytes(t / "X" / "f", "same");
  // Without the folder locked, X would look exactly like Y and Z, and its unread file could be
  // lost if X were taken for a duplicate.
  WriteBytes(t / "X" / "locked" / "secret", "only here");
  WriteBytes(t / "Y" / "f", "same");
  WriteBytes(t / "Z" / "f", "same");
  for (const uint8_t fast : {uint8_t(0), uint8_t(1)}) {
    SCOPED_TRACE(int(fast));
    // The folder cannot be opened (as when its read permission went), whoever runs the test.
    ztest::FaultInjector faults;
    // The error is tied to paths that contain "locked", so the rest of the tree opens as usual.
    // The injector is made anew for each mode and lives until the search has ended.
    faults.Add({.call = ztest::Call::Open, .nth = 1, .times = 0, .error = EACCES, .pathContains = "locked"});
    sScanParams p;
    p.DuplicateFoldersFastMode = fast;
    ztest::sFolderSearchOptions o;
    o.SearchFolders = true;
    const auto r = ztest::RunFolderSearch(ztest::IdenticalFilesCriteria(), p, {U(t)}, o);
    ASSERT_FALSE(r.TimedOut);
    // X is left out because its content is not fully known; the other two still form their group.
    EXPECT_EQ(AsSets(r.FolderGroups), (Groups{{P("t/Y"), P("t/Z")}}));
  }
}


// ---- against rmlint's duplicate-directory search -----------------------------------------------

namespace {

// Searches PATH as a shell would, and gives the full path or an empty string.
std::string FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "/usr/bin:/bin";
  size_t at = 0;
  while (at <= rest.size()) {
    // Past the last colon find returns npos, which the minimum turns into the end of the string,
    // so the last entry is handled like the others.
    const size_t end = std::min(rest.find(':', at), rest.size());
    const fs::path candidate = fs::path(rest.substr(at, end - at)) / name;
    // An empty entry, as between the colons of /a::/b, is passed over and does not stand for the
    // working folder.
    if (end > at && access(candidate.c_str(), X_OK) == 0) return candidate.string();
    at = end + 1;
  }
  return {};
}

// Runs `argv` in `cwd` with its output thrown away; its exit status, or -1.
int RunIn(const fs::path& cwd, const std::vector<std::string>& argv) {
  // The pointers lead into the caller's strings, which stay alive throughout the call; execv needs
  // the null at the end.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // execv does not search PATH, so argv[0] must be a full path. It returns only when it fails,
    // and the child then ends with 127.
    execv(args[0], args.data());
    // _exit and not exit: the child must not run the test program's exit handlers or write out
    // buffers copied from the parent.
    _exit(127);
  }
  int status = 0;
  // A signal may interrupt the wait, which is then simply repeated; other errors end it.
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The JSON string value that starts at `at` (just past its opening quote).
std::string JsonString(const std::string& text, size_t at) {
  std::string out;
  for (; at < text.size() && text[at] != '"'; ++at) {
    // Gives the character after the backslash as it stands, so an escaped quote does not end the
    // string.
    if (text[at] == '\\' && at + 1 < text.size()) ++at;
    out += text[at];
  }
  return out;
}

// rmlint's duplicate_dir entries grouped by checksum. Its entries are flat objects.
Groups RmlintDirGroups(const std::string& json) {
  std::map<std::string, std::set<std::string>> byChecksum;
  size_t at = 0;
  while ((at = json.find('{', at)) != std::string::npos) {
    // As the entries hold no objects of their own, the first closing brace ends the entry.
    const size_t end = json.find('}', at);
    if (end == std::string::npos) break;
    const std::string entry = json.substr(at, end - at);
    at = end;
    if (entry.find("\"type\": \"duplicate_dir\"") == std::string::npos) continue;
    const size_t sum = entry.find("\"checksum\": \"");
    const size_t path = entry.find("\"path\": \"");
    if (sum == std::string::npos || path == std::string::npos) continue;
    // 13 and 9 are the lengths of the two search texts with the opening quote of the value, so
    // reading starts at its first character.
    byChecksum[JsonString(entry, sum + 13)].insert(JsonString(entry, path + 9));
  }
  Groups out;
  for (auto& [sum, paths] : byChecksum)
    if (paths.size() >= 2) out.insert(paths);
  return out;
}

// Trees whose folders both searches see alike: every file non-empty and unlike every other,
// copies keep names and layout, no two folders inside one copy are alike.
void MakeTreeForRmlint(const fs::path& t, uint32_t seed) {
  std::mt19937 rng(seed);
  uint32_t serial = 0;
  // The running number in front makes each file unlike the others, even where size and pattern
  // happen to repeat.
  const auto unique = [&](size_t size) { return std::to_string(serial++) + "|" + Pattern(size, rng()); };
  std::function<void(const fs::path&, int)> make = [&](const fs::path& at, int depth) {
    fs::create_directories(at);
    for (int f = 0, n = 1 + int(rng() % 3); f < n; ++f)
      WriteBytes(at / ("f" + std::to_string(f)), unique(1 + rng() % 9000));
    // At least one sub-folder on each level above the last, so s0/s0/s0 exists in every tree and
    // the changes below can count on it.
    if (depth < 3)
      for (int s = 0, n = 1 + int(rng() % 2); s < n; ++s) make(at / ("s" + std::to_string(s)), depth + 1);
  };
  std::vector<fs::path> tops;
  for (int i = 0; i < 8; ++i) {
    tops.push_back(t / ("top" + std::to_string(i)));
    make(tops.back(), 0);
  }
  const auto copyOf = [&](size_t i, const std::string& name) {
    const fs::path c = t / name;
    fs::copy(tops[i], c, fs::copy_options::recursive);
    return c;
  };
  // Whole copies, one to three of each.
  for (size_t i = 0; i < 3; ++i)
    for (size_t k = 0; k <= i; ++k) copyOf(i, "copy" + std::to_string(i) + "_" + std::to_string(k));
  // A byte changed in the deepest file of one path down.
  fs::path deep = copyOf(3, "miss-byte");
  while (fs::exists(deep / "s0")) deep /= "s0";
  {
    // Opened for reading and writing, so that the file keeps its length; opening it for output
    // alone would empty it.
    std::fstream f(deep / "f0", std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(0);
    // The first character is a digit of the running number, so # is certain to change it.
    f.put('#');
  }
  // A file added one level down.
  WriteBytes(copyOf(4, "miss-added") / "s0" / "extra", unique(100));
  // A sub-folder removed.
  fs::remove_all(copyOf(5, "miss-removed") / "s0" / "s0");
}

}  // namespace

TEST_F(DupFolders, AgainstRmlint) {
  const std::string rmlint = FindOnPath("rmlint");
  if (rmlint.empty()) GTEST_SKIP() << "rmlint is not installed: the comparison with it is skipped";
  const fs::path t = tmp() / "gen";
  MakeTreeForRmlint(t, 2026);
  const fs::path json = tmp() / "rmlint.json";
  // The result goes beside the tree and not into it, so that the searches below do not come across
  // it.
  ASSERT_EQ(RunIn(tmp(), {rmlint, "-D", "--hidden", "-o", "json:" + json.string(), t.string()}), 0);
  std::ifstream in(json, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const Groups theirs = RmlintDirGroups(text);
  // The whole copies and the untouched parts of the near misses.
  ASSERT_GE(theirs.size(), 6u);
  // First the oracle is checked against rmlint, then the search in both modes, so a failure shows
  // which of them disagrees.
  EXPECT_EQ(OracleGroups({t}), theirs);
  for (const uint8_t fast : {uint8_t(0), uint8_t(1)}) {
    SCOPED_TRACE(int(fast));
    sScanParams p;
    p.DuplicateFoldersFastMode = fast;
    ztest::sFolderSearchOptions o;
    o.SearchFolders = true;
    const auto r = ztest::RunFolderSearch(ztest::IdenticalFilesCriteria(), p, {U(t)}, o);
    ASSERT_FALSE(r.TimedOut);
    EXPECT_EQ(AsSets(r.FolderGroups), theirs);
  }
}
