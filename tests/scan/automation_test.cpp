// The end-of-search actions of the command line, through the results recorder.
#include <filesystem>
#include <string>

#include "foundation/Logs.h"
#include "platform/text.h"
#include "scan/Scan.h"
#include "startup/CmdLine.h"
#include "tests/common/scan_harness.h"
#include "tests/common/test_env.h"

namespace {

using ztest::sHarnessFile;
using ztest::sRunOptions;
using ztest::sRunResult;

// Mode 0 leaves all three media flags off and any other mode turns them all on. The tests use 0
// for identical files and 1 for similar media. The constants are calculated last, from the fields
// set before.
sCriteria CriteriaOfMode(int32_t mode) {
  sCriteria c;
  c.Mode = mode;
  c.Images = c.Videos = c.Audios = mode != 0;
  c.CalculateConstants();
  return c;
}

// Pairs of images under /a and /b.
std::vector<std::vector<sHarnessFile>> Pairs(int pairs, const UnicodeString& root = u"") {
  std::vector<std::vector<sHarnessFile>> f(1);
  // Two files per k / 2, the even k under /a and the odd one under /b. Pairs(2) gives /a/f0,
  // /b/f0, /a/f1, /b/f1 with sizes 10, 10, 11, 11 and keys 0, 0, 1, 1, so /a holds the first file
  // of each pair.
  for (int k = 0; k < pairs * 2; ++k) {
    sHarnessFile h;
    h.Folder = root + (k % 2 ? u"/b" : u"/a");
    h.Name = u"f" + IntToStr(k / 2) + u".jpg";
    h.Size = 10 + uint64_t(k / 2);
    h.Kind = 1;
    h.Key = uint64_t(k / 2);
    f[0].push_back(h);
  }
  return f;
}

// Asks for many steps at once, so one run can show their order. The capitals in sel.HTML also
// check that the writer is found whatever the case of the extension.
TCmdLineOptions Everything() {
  TCmdLineOptions o;
  o.Profile = u"daily";
  o.HideFilesAll = true;
  o.Sort = u"filesize";
  o.SortDesc = true;
  o.Export0 = u"/out/all.csv";
  o.SelectDir = u"/a";
  // -1 selects all but the first item of each group, as the SelectAllExceptFirst call in the
  // expected list shows.
  o.SelectCol = -1;
  o.SelectInv = true;
  o.Export1 = u"/out/sel.HTML";
  o.DeleteSelected = o.RecycleBin = true;
  o.Export2 = u"/out/sel.json";
  o.AutoClose = true;
  return o;
}

sRunResult RunWith(const sCriteria& c, const TCmdLineOptions& cmd, const std::vector<std::vector<sHarnessFile>>& files,
               sRunOptions o = {}) {
  // Taken out before o.Configure is replaced, otherwise the caller's own setup would be lost.
  auto configure = o.Configure;
  // Captures copies, so it does not depend on the caller's objects. The command line is set first
  // and the caller's function runs after it, so that function sees the options in place and can
  // still change them.
  o.Configure = [cmd, configure](ztest::TMainFormStandIn& f) {
    f.Cmd = cmd;
    if (configure) configure(f);
  };
  return ztest::RunSearch(c, sScanParams{}, files, {}, o);
}

class Automation : public ztest::WithPlainLog {};

TEST_F(Automation, NothingWithoutAProfile) {
  TCmdLineOptions cmd = Everything();
  // Every other option stays set, so the empty profile alone holds back the steps and the close
  // message. AutomationDone stays false as well.
  cmd.Profile.clear();
  const sRunResult r = RunWith(CriteriaOfMode(1), cmd, Pairs(2));
  EXPECT_TRUE(r.Calls.empty());
  EXPECT_EQ(r.CloseMessages, 0);
  EXPECT_FALSE(r.CommandLine.AutomationDone);
}

TEST_F(Automation, StepsInTheirOrder) {
  sRunOptions one;
  one.Threads = 1;  // the groups' first items in list order
  const sRunResult r = RunWith(CriteriaOfMode(1), Everything(), Pairs(2), one);
  ASSERT_EQ(r.FinalState, ssEnded);
  // The first export brings its own SelectAll and ClearSelection. The selection by folder is then
  // wiped by the ClearSelection that comes before SelectAllExceptFirst, so SelectDir does not
  // narrow what Export1 writes. The deletion runs between the second and the third export.
  const std::vector<UnicodeString> expected = {
      u"ToggleFilesFilter", u"OrderByFileSize(0)", u"SelectAll",         u"ExportCSV(/out/all.csv)",
      u"ClearSelection",    u"SelectInFolder(/a,1)", u"ClearSelection",  u"SelectAllExceptFirst",
      u"InvertSelection",   u"ExportHTML(/out/sel.HTML)", u"DeleteSelected(1)", u"ExportJSON(/out/sel.json)"};
  EXPECT_EQ(r.Calls, expected);
  EXPECT_EQ(r.CloseMessages, 1);
  EXPECT_TRUE(r.CommandLine.AutomationDone);
  // Every item exported first; then the firsts of the groups, which "all-1" and the inversion leave.
  ASSERT_EQ(r.Exported.size(), 3u);
  EXPECT_EQ(r.Exported[0].size(), 4u);
  // Traced: all but the first selects /b/f0 and /b/f1, and the inversion turns that into /a/f0 and
  // /a/f1.
  EXPECT_EQ(r.Exported[1], (std::vector<UnicodeString>{u"/a/f0.jpg", u"/a/f1.jpg"}));

  // Ascending without SortDesc; a key is compared exactly.
  TCmdLineOptions cmd;
  cmd.Profile = u"p";
  cmd.Sort = u"dimension";
  EXPECT_EQ(RunWith(CriteriaOfMode(1), cmd, Pairs(1)).Calls, std::vector<UnicodeString>{u"OrderByDimensions(1)"});
  // Differs from the known key "filesize" only in case. An unknown key adds no step, yet the
  // automation still counts as done.
  cmd.Sort = u"FileSize";
  const sRunResult none = RunWith(CriteriaOfMode(1), cmd, Pairs(1));
  EXPECT_TRUE(none.Calls.empty());
  EXPECT_TRUE(none.CommandLine.AutomationDone);
  // "all" with the inversion leaves nothing for the export.
  cmd.Sort.clear();
  cmd.SelectCol = kSelectColAll;
  cmd.SelectInv = true;
  cmd.Export1 = u"/o/x.xml";
  const sRunResult inv = RunWith(CriteriaOfMode(1), cmd, Pairs(2));
  // The export is still called with an empty selection; it is not skipped.
  ASSERT_EQ(inv.Exported.size(), 1u);
  EXPECT_TRUE(inv.Exported[0].empty());
}

TEST_F(Automation, ExportWriterByExtension) {
  // The extension is matched without regard to case, while the path reaches the writer unchanged.
  // Only the part after the last dot of the file name counts: r.csv.txt is not a CSV, and the dot
  // in /o.d belongs to the folder. A null call means that no writer is expected.
  struct {
    const char16_t* path;
    const char16_t* call;
  } rows[] = {{u"/o/r.csv", u"ExportCSV(/o/r.csv)"},    {u"/o/r.HTML", u"ExportHTML(/o/r.HTML)"},
              {u"/o/r.Xml", u"ExportXML(/o/r.Xml)"},    {u"/o/r.json", u"ExportJSON(/o/r.json)"},
              {u"/o/r.htm", nullptr},                   {u"/o.d/report", nullptr},
              {u"/o/r.csv.txt", nullptr}};
  for (const auto& row : rows) {
    TCmdLineOptions cmd;
    cmd.Profile = u"p";
    // Export1 writes the selection as it stands. Export0 would add SelectAll and ClearSelection to
    // the list of calls.
    cmd.Export1 = row.path;
    const sRunResult r = RunWith(CriteriaOfMode(1), cmd, Pairs(1));
    if (row.call)
      EXPECT_EQ(r.Calls, std::vector<UnicodeString>{row.call});
    else
      EXPECT_TRUE(r.Calls.empty()) << platform::ToUtf8(row.path);
    // A report that was asked for and not written fails the run.
    EXPECT_EQ(r.EndActionFailures.size(), row.call ? 0u : 1u) << platform::ToUtf8(row.path);
  }
}

TEST_F(Automation, BadExportPathStopsTheActionsAsAFailureAndStillCloses) {
  TCmdLineOptions cmd;
  cmd.Profile = u"p";
  // The length is given because the embedded null would otherwise end the string after "/o/a". The
  // ten characters include that null.
  cmd.Export0 = UnicodeString(u"/o/a\0b.csv", 10);
  cmd.Export2 = u"/o/c.csv";
  cmd.AutoClose = true;
  const sRunResult r = RunWith(CriteriaOfMode(1), cmd, Pairs(1));
  // SelectAll comes before the path is checked, so it is the one call recorded. The valid Export2
  // is not reached, unlike after an export that fails while writing.
  EXPECT_EQ(r.Calls, std::vector<UnicodeString>{u"SelectAll"});
  ASSERT_EQ(r.EndActionFailures.size(), 1u);
  EXPECT_NE(r.EndActionFailures[0].find(u"Invalid characters"), UnicodeString::npos);
  // Nobody is there to close the program otherwise.
  EXPECT_EQ(r.CloseMessages, 1);
  EXPECT_TRUE(r.CommandLine.AutomationDone);
}

TEST_F(Automation, AFailedExportKeepsEverythingOutOfTheTrash) {
  // Export0 or Export1 failing: no delete, the later export still runs; each failure reported.
  struct Row {
    // The path whose export the recorder makes fail. The call itself is still recorded, so it
    // appears in the row's list.
    const char16_t* failing;
    std::vector<UnicodeString> calls;
  };
  // The first two lists are equal: a failure in either early export removes only DeleteSelected.
  // In the third row the failure comes after the deletion, so that call is present.
  const Row rows[] = {
      {u"/o/all.csv",
       {u"SelectAll", u"ExportCSV(/o/all.csv)", u"ClearSelection", u"ClearSelection", u"SelectAllExceptFirst",
        u"ExportJSON(/o/sel.json)", u"ExportXML(/o/after.xml)"}},
      {u"/o/sel.json",
       {u"SelectAll", u"ExportCSV(/o/all.csv)", u"ClearSelection", u"ClearSelection", u"SelectAllExceptFirst",
        u"ExportJSON(/o/sel.json)", u"ExportXML(/o/after.xml)"}},
      {u"/o/after.xml",
       {u"SelectAll", u"ExportCSV(/o/all.csv)", u"ClearSelection", u"ClearSelection", u"SelectAllExceptFirst",
        u"ExportJSON(/o/sel.json)", u"DeleteSelected(1)", u"ExportXML(/o/after.xml)"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(platform::ToUtf8(row.failing));
    TCmdLineOptions cmd;
    cmd.Profile = u"p";
    cmd.Export0 = u"/o/all.csv";
    cmd.SelectCol = -1;
    cmd.Export1 = u"/o/sel.json";
    cmd.DeleteSelected = cmd.RecycleBin = true;
    cmd.Export2 = u"/o/after.xml";
    cmd.AutoClose = true;
    sRunOptions o;
    // Holds row by reference, which is enough because RunWith returns before the loop moves on.
    o.AtStart = [&](TScan&, ztest::TGroupUpdateRecorder& rec) { rec.FailingExport = row.failing; };
    const sRunResult r = RunWith(CriteriaOfMode(1), cmd, Pairs(2), o);
    EXPECT_EQ(r.Calls, row.calls);
    // Just one entry: the deletion that was left out is not reported as a failure of its own.
    ASSERT_EQ(r.EndActionFailures.size(), 1u);
    EXPECT_NE(r.EndActionFailures[0].find(row.failing), UnicodeString::npos);
    EXPECT_EQ(r.CloseMessages, 1);
  }
}

TEST_F(Automation, DuplicateFoldersFirstWhenItsButtonCanBePressed) {
  TCmdLineOptions cmd;
  cmd.Profile = u"p";
  cmd.SearchDuplFolders = true;
  cmd.SelectCol = kSelectColAll;
  // Identical files: the folder search runs, the search ends a second time, then the actions.
  const sRunResult folders = RunWith(CriteriaOfMode(0), cmd, Pairs(2));
  // Two end reports but, on the next line, a single SelectAll: the actions wait for the second end
  // and do not run at both.
  EXPECT_EQ(folders.EndReports, (std::vector<int32_t>{6, 6}));
  EXPECT_EQ(folders.Calls, std::vector<UnicodeString>{u"SelectAll"});
  int folderEnds = 0;
  // Adds 1 for each log line that contains the text, so the total shows that the folder search ran
  // exactly once.
  for (const auto& l : folders.LogLines) folderEnds += l.find("DuplicateFolders search duration") != std::string::npos;
  EXPECT_EQ(folderEnds, 1);
  // Started early, the button stays disabled: the actions run at the first end.
  sRunOptions early;
  early.StartedEarly = true;
  const sRunResult first = RunWith(CriteriaOfMode(0), cmd, Pairs(2), early);
  EXPECT_EQ(first.EndReports, std::vector<int32_t>{6});
  EXPECT_EQ(first.Calls, std::vector<UnicodeString>{u"SelectAll"});
  EXPECT_TRUE(first.CommandLine.AutomationDone);
  // Similar media have no folder search.
  const sRunResult media = RunWith(CriteriaOfMode(1), cmd, Pairs(2));
  // The folder option is still set here, but with similar media the search ends once and the
  // actions follow directly.
  EXPECT_EQ(media.EndReports, std::vector<int32_t>{6});
  EXPECT_EQ(media.Calls, std::vector<UnicodeString>{u"SelectAll"});
}

TEST_F(Automation, AbortedSearchRunsNothingAndTheNextEndedOneDoes) {
  TCmdLineOptions cmd;
  cmd.Profile = u"p";
  cmd.SelectCol = kSelectColAll;
  sRunOptions stop;
  stop.Driver = [](TScan& s) {
    s.Stop(false);
    return false;
  };
  const sRunResult aborted = RunWith(CriteriaOfMode(1), cmd, Pairs(50), stop);
  EXPECT_EQ(aborted.FinalState, ssAboarted);
  EXPECT_TRUE(aborted.Calls.empty());
  EXPECT_FALSE(aborted.CommandLine.AutomationDone);
  // AutomationDone travels inside the command line. Handing over the aborted run's copy, where it
  // is still false, lets this search act; the last run below gets the copy where it is true and
  // does nothing.
  const sRunResult ended = RunWith(CriteriaOfMode(1), aborted.CommandLine, Pairs(2));
  EXPECT_EQ(ended.Calls, std::vector<UnicodeString>{u"SelectAll"});
  EXPECT_TRUE(ended.CommandLine.AutomationDone);
  // Never twice.
  EXPECT_TRUE(RunWith(CriteriaOfMode(1), ended.CommandLine, Pairs(2)).Calls.empty());
}

TEST_F(Automation, DeleteSelectedSendsAllButOnePerGroupToTheTrash) {
  // Copied into strings at once, because setenv may invalidate the pointers that getenv returned.
  const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
  // The pointer is kept to tell unset from empty, so that the variable can be removed again
  // afterwards if it was not there.
  const char* oldData = std::getenv("XDG_DATA_HOME");
  const std::string oldDataValue = oldData ? oldData : "";
  setenv("HOME", (tmp() / "home").c_str(), 1);
  // The desktop trash lies under XDG_DATA_HOME, so the deleted files land in the test's folder and
  // not in the user's own trash.
  setenv("XDG_DATA_HOME", (tmp() / "home/.local/share").c_str(), 1);
  const UnicodeString root = platform::FromUtf8((tmp() / "files").string());
  auto files = Pairs(3, root);
  // A third copy in the first group.
  sHarnessFile extra = files[0][0];
  // Keeps the size and key of f0, so the first group has three members and the test has 3 + 2 + 2
  // = 7 files.
  extra.Name = u"f0-copy.jpg";
  extra.Folder = root + u"/b";
  files[0].push_back(extra);
  for (const auto& f : files[0]) {
    std::filesystem::create_directories(platform::ToUtf8(f.Folder));
    // Writes as many bytes as the item declares, 10 to 12, so the file on disk agrees with the
    // search's record.
    ztest::WriteFileBytes(platform::ToUtf8(f.Folder + u"/" + f.Name), std::string(f.Size, 'x'));
  }
  TCmdLineOptions cmd;
  cmd.Profile = u"p";
  cmd.SelectCol = kSelectColAll;
  cmd.DeleteSelected = cmd.RecycleBin = true;
  sRunOptions o;
  o.Configure = [root](ztest::TMainFormStandIn& f) { f.Recorder->TrashRoot = root; };
  const sRunResult r = RunWith(CriteriaOfMode(1), cmd, files, o);
  // The environment is put back before the first ASSERT. A failing ASSERT leaves the test at once,
  // and later tests would otherwise run with the changed folders.
  setenv("HOME", oldHome.c_str(), 1);
  if (oldData)
    setenv("XDG_DATA_HOME", oldDataValue.c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
  // All 7 files are selected and one in each of the 3 groups is held back, which leaves 4.
  ASSERT_EQ(r.Trashed.size(), 4u);
  size_t kept = 0;
  for (const auto& f : files[0]) {
    const UnicodeString p = f.Folder + u"/" + f.Name;
    const bool trashed = std::find(r.Trashed.begin(), r.Trashed.end(), p) != r.Trashed.end();
    // The two must differ: a trashed file is gone from its place, and a file not listed as trashed
    // is still there.
    EXPECT_NE(std::filesystem::exists(platform::ToUtf8(p)), trashed) << platform::ToUtf8(p);
    kept += !trashed;
  }
  EXPECT_EQ(kept, 3u);  // one per group
  // Asked for and kept: the run reports them.
  EXPECT_EQ(r.EndActionFailures, std::vector<UnicodeString>{u"3 selected items were not deleted."});
  // The trash keeps the files themselves in "files", apart from their metadata, so counting here
  // gives one entry per deleted file.
  const auto trash = tmp() / "home/.local/share/Trash/files";
  size_t inTrash = 0;
  for (const auto& e : std::filesystem::directory_iterator(trash)) inTrash += e.is_regular_file();
  EXPECT_EQ(inTrash, 4u);
}

}  // namespace
