// The four writers: golden files of a small grid (gaps in the group numbers, unselected and
// hidden items, every media kind, names that need escaping, three separators), the time texts
// of real files, and failures that leave the destination as it was and no temporary file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/Logs.h"
#include "platform/replacing_writer.h"
#include "results/ScanGridExport.h"
#include "tests/common/fault_injection.h"
#include "tests/common/log_reader.h"
#include "tests/common/unprivileged_rerun.h"
#include "tests/results/grid_fixture.h"

using namespace gridtest;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the carriage returns that the golden texts contain. A file that cannot be
// opened reads as an empty string.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The CSV writer produces UTF-16LE with a byte order mark. This checks and drops the two mark
// bytes, then converts the rest so the expected text can be written as UTF-8, like that of the
// other three formats.
std::string Utf16ToUtf8(const std::string& bytes) {
  EXPECT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  return platform::ToUtf8(platform::FromUtf16LEBytes(reinterpret_cast<const uint8_t*>(bytes.data()) + 2, bytes.size() - 2));
}

// Lists every name in the folder, so a temporary file shows up whatever it is called. Sorting is
// needed because the directory iterator gives no fixed order.
std::vector<std::string> Leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Group 1 image {i1 selected, i2}; group 2 any file {j1}; group 3 video {v1, v2 selected};
// group 4 audio {a1 selected, a2}; group 5 any file {k1 selected, k2 selected but hidden}.
// The folders do not exist, so the time texts are empty.
class ExportTest : public GridTest {
 protected:
  void SetUp() override {
    GridTest::SetUp();
    // The log is set before the grid starts its thumbnail thread and cleared after it is joined.
    fs::create_directories(LogDir());
    log_ = std::make_unique<TLogs>(3, false, platform::FromUtf8(LogDir().string()), platform::GetSystemTimeAsFileTime());
    // Logs is a plain pointer to an object that log_ owns, so TearDown has to clear it before the
    // object goes.
    Logs = log_.get();
    MakeGrid();
    // The id reaches the output as the title "Results 7" in the HTML and XML files.
    world->Search->Params.SearchId = 7;
    // Makes an item and notes whether it is to be selected; an unselected one leaves a null in
    // picked. The selection itself waits until the groups have been handed to the grid.
    auto add = [&](int kind, const char16_t* folder, const char16_t* name, uint64_t size, bool selected) {
      TScanItem* i = world->Add(kind, folder, name, size);
      picked.push_back(selected ? i : nullptr);
      return i;
    };
    // Folder and name together carry the characters that need escaping: & < > for HTML and XML, a
    // double quote for CSV and JSON, and an apostrophe that HTML alone rewrites.
    TScanItem* i1 = add(1, u"/nx/x&y<z>", u"q\"1 'a'.jpg", 10, true);
    i1->Row.MediaWidth = 640;
    i1->Row.MediaHeight = 480;
    TScanItem* i2 = add(1, u"/nx", u"n.jpg", 11, false);
    TScanItem* j1 = add(0, u"/nx", u"f.bin", 12, false);
    TScanItem* j2 = add(0, u"/nx", u"g.bin", 12, false);
    TScanItem* v1 = add(2, u"/nx", u"v.mp4", 13, true);
    v1->Row.MediaWidth = 1920;
    v1->Row.MediaHeight = 1080;
    v1->Row.MediaDuration = 5000;
    // No width, height or duration is set, so the expected files show "0 x 0" and 0 for a video
    // without data. The backslash tests JSON, and the comma and semicolon test the CSV separators.
    TScanItem* v2 = add(2, u"/nx\\b", u"w,;.mp4", 14, true);
    // CR, LF and tab inside a name: CSV must quote it, JSON must use short escapes, and HTML and
    // XML write the CR as a character reference.
    TScanItem* a1 = add(3, u"/nx", u"s\r\n\t.mp3", 15, true);
    a1->Row.MediaDuration = 7000;
    TScanItem* a2 = add(3, u"/nx", u"t.mp3", 15, false);
    TScanItem* k1 = add(0, u"/nx", u"=cmd\x01.txt", 16, true);
    TScanItem* k2 = add(0, u"/nx", u"k2", 17, true);
    // The position in this list, counted from 1, is the group number in every exported file.
    std::vector<TGroupItems*> gs = {world->Group(1, {i1, i2}), world->Group(0, {j1, j2}), world->Group(2, {v1, v2}),
                                    world->Group(3, {a1, a2}), world->Group(0, {k1, k2})};
    for (TGroupItems* g : gs) {
      auto u = NewGroups(g->Pool->Kind, {g});
      grid->ApplyGroupUpdate(*u);
    }
    for (TScanItem* i : picked)
      if (i) grid->AddToSelection(i);
    k2->View->Hidden = 1;
    // The shown order as made (no group order).
    *grid->ShownGroups = gs;
    // The list was replaced behind the grid's back, so the grid has to be told before anything
    // relies on it.
    grid->ShownGroupsChanged();
  }
  void TearDown() override {
    // The grid goes first because its thumbnail thread may still use the log. Only then is the
    // global pointer cleared and the log destroyed, with the base fixture last.
    grid.reset();
    Logs = nullptr;
    log_.reset();
    GridTest::TearDown();
  }
  fs::path LogDir() { return fs::path(tmp()) / "log"; }
  fs::path Out(const char* name) { return fs::path(tmp()) / name; }
  // Runs one writer through a member pointer and returns the bytes it wrote. The writer's own
  // result is not looked at; a failed export shows as a mismatch in the text.
  std::string Export(bool (TScanDrawGrid::*writer)(const UnicodeString&), const char* name) {
    const fs::path p = Out(name);
    (grid.get()->*writer)(platform::FromNativeName(p.string()));
    return ReadAll(p);
  }
  std::vector<TScanItem*> picked;
  std::unique_ptr<TLogs> log_;
};

TEST_F(ExportTest, CsvGoldenWithEachSeparator) {
  struct Case {
    const char16_t* setting;
    const char* expected;
  };
  // Quoting follows the separator in use: "w,;.mp4" is quoted for comma and semicolon but not for
  // tab. The name with CR and LF is quoted for all three. An empty separator turns quoting off, so
  // even the double quote stays single. Group 2 has no line, as nothing in it is selected.
  const Case cases[] = {
      {u",",
       "GroupId,Path,Filename,Creation Time,Last Access Time,Last Write Time,File size (bytes),Dimension (pixels),"
       "Duration (ms)\r\n"
       "1,/nx/x&y<z>,\"q\"\"1 'a'.jpg\",,,,10,640 x 480,\r\n"
       "3,/nx,v.mp4,,,,13,1920 x 1080,5000\r\n"
       "3,/nx\\b,\"w,;.mp4\",,,,14,0 x 0,0\r\n"
       "4,/nx,\"s\r\n\t.mp3\",,,,15,,7000\r\n"
       "5,/nx,=cmd\x01.txt,,,,16,,\r\n"},
      {u";",
       "GroupId;Path;Filename;Creation Time;Last Access Time;Last Write Time;File size (bytes);Dimension (pixels);"
       "Duration (ms)\r\n"
       "1;/nx/x&y<z>;\"q\"\"1 'a'.jpg\";;;;10;640 x 480;\r\n"
       "3;/nx;v.mp4;;;;13;1920 x 1080;5000\r\n"
       "3;/nx\\b;\"w,;.mp4\";;;;14;0 x 0;0\r\n"
       "4;/nx;\"s\r\n\t.mp3\";;;;15;;7000\r\n"
       "5;/nx;=cmd\x01.txt;;;;16;;\r\n"},
      {u"\\t",
       "GroupId\tPath\tFilename\tCreation Time\tLast Access Time\tLast Write Time\tFile size (bytes)\tDimension (pixels)\t"
       "Duration (ms)\r\n"
       "1\t/nx/x&y<z>\t\"q\"\"1 'a'.jpg\"\t\t\t\t10\t640 x 480\t\r\n"
       "3\t/nx\tv.mp4\t\t\t\t13\t1920 x 1080\t5000\r\n"
       "3\t/nx\\b\tw,;.mp4\t\t\t\t14\t0 x 0\t0\r\n"
       "4\t/nx\t\"s\r\n\t.mp3\"\t\t\t\t15\t\t7000\r\n"
       "5\t/nx\t=cmd\x01.txt\t\t\t\t16\t\t\r\n"},
      {u"",
       "GroupIdPathFilenameCreation TimeLast Access TimeLast Write TimeFile size (bytes)Dimension (pixels)"
       "Duration (ms)\r\n"
       "1/nx/x&y<z>q\"1 'a'.jpg10640 x 480\r\n"
       "3/nxv.mp4131920 x 10805000\r\n"
       "3/nx\\bw,;.mp4140 x 00\r\n"
       "4/nxs\r\n\t.mp3157000\r\n"
       "5/nx=cmd\x01.txt16\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.setting));
    // The writer takes the separator from the host's setting. The two characters \t in that
    // setting stand for one real tab.
    host->Csv = c.setting;
    EXPECT_EQ(Utf16ToUtf8(Export(&TScanDrawGrid::ExportCSV, "out.csv")), c.expected);
  }
  EXPECT_EQ(host->Boxes.back(), u"Operation successfully terminated.");
}

TEST_F(ExportTest, HtmlGolden) {
  // The stretch every row shares: the end of the file name cell, three empty time cells, and the
  // start of the size cell.
  const std::string row = "</td>\r\n\t<td></td>\r\n\t<td></td>\r\n\t<td></td>\r\n\t<td>";
  // The row class follows the group number, not the line: both rows of group 3 are odd, and group
  // 4 is the only even one. The line breaks around the last two cells differ by media kind and are
  // part of the expected bytes.
  const std::string expected =
      "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" \"http://www.w3.org/TR/html4/loose.dtd\">\r\n"
      "<html>\r\n<head>\r\n<title>Results 7</title>\r\n"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\">\r\n"
      "<style type=\"text/css\"><!--\r\n"
      "table { border: 1px solid #669bdc; background:#48688e; margin-top: 50px;border-spacing: 1px;}"
      "tr.odd {background:#dbeafb;}tr.even {background:#dbfbf0;}tr.header {background:#285080; color:#FFFFFF;}"
      "th,td {padding:4px 6px;}--></style>\r\n</head>\r\n<body>\r\n<center>\r\n<table>\r\n"
      "<tr class=\"header\">\r\n\t<th>GroupId</th><th>Path</th><th>Filename</th><th>Creation Time</th>"
      "<th>Last Access Time</th><th>Last Write Time</th><th>File size (bytes)</th><th>Dimension (pixels)</th>"
      "<th>Duration (ms)</th>\r\n</tr>\r\n"
      "<tr class=\"odd\">\r\n\t<td>1</td>\r\n\t<td>/nx/x&amp;y&lt;z&gt;</td>\r\n\t<td>q&quot;1 &#39;a&#39;.jpg" + row +
      "10</td>\r\n\t<td>640 x 480</td><td></td>\r\n</tr>\r\n"
      "<tr class=\"odd\">\r\n\t<td>3</td>\r\n\t<td>/nx</td>\r\n\t<td>v.mp4" + row +
      "13</td>\r\n\t<td>1920 x 1080</td>\r\n<td>5000</td>\r\n</tr>\r\n"
      "<tr class=\"odd\">\r\n\t<td>3</td>\r\n\t<td>/nx\\b</td>\r\n\t<td>w,;.mp4" + row +
      "14</td>\r\n\t<td>0 x 0</td>\r\n<td>0</td>\r\n</tr>\r\n"
      "<tr class=\"even\">\r\n\t<td>4</td>\r\n\t<td>/nx</td>\r\n\t<td>s&#13;\n\t.mp3" + row +
      "15</td>\r\n\t<td></td>\r\n\t<td>7000</td>\r\n</tr>\r\n"
      "<tr class=\"odd\">\r\n\t<td>5</td>\r\n\t<td>/nx</td>\r\n\t<td>=cmd\x01.txt" + row +
      "16</td>\r\n<td></td>\r\n<td></td>\r\n</tr>\r\n"
      "\r\n</table>\r\n</center>\r\n</body>\r\n</html>";
  EXPECT_EQ(Export(&TScanDrawGrid::ExportHTML, "out.html"), expected);
}

TEST_F(ExportTest, XmlGolden) {
  const std::string times =
      "\t\t\t<CreationTime></CreationTime>\r\n\t\t\t<LastAccessTime></LastAccessTime>\r\n"
      "\t\t\t<LastWriteTime></LastWriteTime>\r\n";
  // Num counts the items written, not the group's size: group 5 says 1 because its second selected
  // item is hidden. Group 2 is missing altogether. Dimension appears for image and video only,
  // Duration for video and audio only.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Export>\r\n\t<title>Results 7</title>\r\n"
      "\t<Group Id=\"1\" Num=\"1\">\r\n\t\t<Duplicate>\r\n\t\t\t<Path>/nx/x&amp;y&lt;z&gt;</Path>\r\n"
      "\t\t\t<Filename>q\"1 'a'.jpg</Filename>\r\n" + times +
      "\t\t\t<FileSize>10</FileSize>\r\n\t\t\t<Dimension>640 x 480</Dimension>\r\n\t\t</Duplicate>\r\n\t</Group>\r\n"
      "\t<Group Id=\"3\" Num=\"2\">\r\n"
      "\t\t<Duplicate>\r\n\t\t\t<Path>/nx</Path>\r\n\t\t\t<Filename>v.mp4</Filename>\r\n" + times +
      "\t\t\t<FileSize>13</FileSize>\r\n\t\t\t<Dimension>1920 x 1080</Dimension>\r\n"
      "\t\t\t<Duration>5000</Duration>\r\n\t\t</Duplicate>\r\n"
      "\t\t<Duplicate>\r\n\t\t\t<Path>/nx\\b</Path>\r\n\t\t\t<Filename>w,;.mp4</Filename>\r\n" + times +
      "\t\t\t<FileSize>14</FileSize>\r\n\t\t\t<Dimension>0 x 0</Dimension>\r\n"
      "\t\t\t<Duration>0</Duration>\r\n\t\t</Duplicate>\r\n\t</Group>\r\n"
      "\t<Group Id=\"4\" Num=\"1\">\r\n"
      "\t\t<Duplicate>\r\n\t\t\t<Path>/nx</Path>\r\n\t\t\t<Filename>s&#13;\n\t.mp3</Filename>\r\n" + times +
      "\t\t\t<FileSize>15</FileSize>\r\n\t\t\t<Duration>7000</Duration>\r\n\t\t</Duplicate>\r\n\t</Group>\r\n"
      "\t<Group Id=\"5\" Num=\"1\">\r\n"
      "\t\t<Duplicate>\r\n\t\t\t<Path>/nx</Path>\r\n\t\t\t<Filename>=cmd\xEF\xBF\xBD.txt</Filename>\r\n" + times +
      "\t\t\t<FileSize>16</FileSize>\r\n\t\t</Duplicate>\r\n\t</Group>\r\n"
      "</Export>";
  EXPECT_EQ(Export(&TScanDrawGrid::ExportXML, "out.xml"), expected);
}

TEST_F(ExportTest, JsonGolden) {
  const std::string times = " \"CreationTime\":\"\", \"LastAccessTime\":\"\", \"LastWriteTime\":\"\",";
  // Unlike the XML, every group is listed, group 2 with an empty array, and Num is the full item
  // count of 2 each time. Numbers are written as strings, and & < > stay as they are.
  const std::string expected =
      "{\t\"Export\":["
      "\r\n\t\t{\t\"GroupId\":\"1\",\r\n\t\t\t\"Num\":\"2\",\r\n\t\t\t\"Duplicates\":["
      "\r\n\t\t\t\t{\"Path\":\"/nx/x&y<z>\", \"Filename\":\"q\\\"1 'a'.jpg\"," + times +
      " \"FileSize\":\"10\", \"Dimension\":\"640 x 480\"}"
      "\r\n\t\t\t]\r\n\t\t},"
      "\r\n\t\t{\t\"GroupId\":\"2\",\r\n\t\t\t\"Num\":\"2\",\r\n\t\t\t\"Duplicates\":["
      "\r\n\t\t\t]\r\n\t\t},"
      "\r\n\t\t{\t\"GroupId\":\"3\",\r\n\t\t\t\"Num\":\"2\",\r\n\t\t\t\"Duplicates\":["
      "\r\n\t\t\t\t{\"Path\":\"/nx\", \"Filename\":\"v.mp4\"," + times +
      " \"FileSize\":\"13\", \"Dimension\":\"1920 x 1080\", \"Duration\":\"5000\"},"
      "\r\n\t\t\t\t{\"Path\":\"/nx\\\\b\", \"Filename\":\"w,;.mp4\"," + times +
      " \"FileSize\":\"14\", \"Dimension\":\"0 x 0\", \"Duration\":\"0\"}"
      "\r\n\t\t\t]\r\n\t\t},"
      "\r\n\t\t{\t\"GroupId\":\"4\",\r\n\t\t\t\"Num\":\"2\",\r\n\t\t\t\"Duplicates\":["
      "\r\n\t\t\t\t{\"Path\":\"/nx\", \"Filename\":\"s\\r\\n\\t.mp3\"," + times +
      " \"FileSize\":\"15\", \"Duration\":\"7000\"}"
      "\r\n\t\t\t]\r\n\t\t},"
      "\r\n\t\t{\t\"GroupId\":\"5\",\r\n\t\t\t\"Num\":\"2\",\r\n\t\t\t\"Duplicates\":["
      "\r\n\t\t\t\t{\"Path\":\"/nx\", \"Filename\":\"=cmd\\u0001.txt\"," + times +
      " \"FileSize\":\"16\"}"
      "\r\n\t\t\t]\r\n\t\t}"
      "\r\n\t]\r\n}";
  EXPECT_EQ(Export(&TScanDrawGrid::ExportJSON, "out.json"), expected);
}

// A group whose every item is gone after a file job is left out; the numbers keep their gaps
// and Num still counts every item of a group that is written.
TEST_F(ExportTest, JsonLeavesOutGroupsWithNothingLeft) {
  // Groups 2 and 5 lose every item, one from the middle and one from the end, so both the comma
  // between groups and the missing comma after the last one are tested.
  for (TGroupItems* g : {(*grid->ShownGroups)[1], (*grid->ShownGroups)[4]})
    for (TScanItem* i : g->Items) i->View->Status = 3;
  (*grid->ShownGroups)[0]->Items[1]->View->Status = 4;
  const std::string json = Export(&TScanDrawGrid::ExportJSON, "gone.json");
  EXPECT_EQ(json.find("\"GroupId\":\"2\""), std::string::npos) << json;
  EXPECT_EQ(json.find("\"GroupId\":\"5\""), std::string::npos) << json;
  // Group 1 still says Num 2 although one of its items was just given status 4.
  EXPECT_NE(json.find("{\t\"Export\":[\r\n\t\t{\t\"GroupId\":\"1\",\r\n\t\t\t\"Num\":\"2\","), std::string::npos) << json;
  EXPECT_NE(json.find("\r\n\t\t},\r\n\t\t{\t\"GroupId\":\"3\""), std::string::npos) << json;
  EXPECT_NE(json.find("\r\n\t\t}\r\n\t]\r\n}"), std::string::npos) << json;
  // Dropping the last group must not leave a comma behind before the closing bracket.
  EXPECT_EQ(json.find("},\r\n\t]"), std::string::npos) << json;
}

TEST_F(ExportTest, NoSelectionGivesTheFramesOnly) {
  grid->ClearSelection();
  // With nothing selected the CSV is the header line alone.
  EXPECT_EQ(Utf16ToUtf8(Export(&TScanDrawGrid::ExportCSV, "e.csv")),
            "GroupId,Path,Filename,Creation Time,Last Access Time,Last Write Time,File size (bytes),"
            "Dimension (pixels),Duration (ms)\r\n");
  EXPECT_EQ(Export(&TScanDrawGrid::ExportXML, "e.xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Export>\r\n\t<title>Results 7</title>\r\n</Export>");
  const std::string json = Export(&TScanDrawGrid::ExportJSON, "e.json");
  EXPECT_EQ(json.find("\"Path\""), std::string::npos);
  size_t groupsSeen = 0;
  // Counts the empty arrays. Moving p one past each match lets the next search find the following
  // one. All five groups are expected, since JSON keeps groups without selected items.
  for (size_t p = 0; (p = json.find("\"Duplicates\":[\r\n\t\t\t]", p)) != std::string::npos; ++p) ++groupsSeen;
  EXPECT_EQ(groupsSeen, 5u);
  const std::string html = Export(&TScanDrawGrid::ExportHTML, "e.html");
  EXPECT_EQ(html.find("<tr class=\"odd\">"), std::string::npos);
  // The header row's end is followed directly by the table's end, so there is no data row of
  // either class.
  EXPECT_NE(html.find("</tr>\r\n\r\n</table>"), std::string::npos);
}

TEST_F(ExportTest, TimesOfRealFilesInEveryLayoutAndUtc) {
  const fs::path dir = fs::path(tmp()) / "real";
  fs::create_directories(dir);
  { std::ofstream(dir / "r.txt") << "x"; }
  // 2021-03-04 05:06:07 UTC for both the access and the write time.
  struct timeval tv[2] = {{1614834367, 0}, {1614834367, 0}};
  ASSERT_EQ(::utimes((dir / "r.txt").c_str(), tv), 0);
  TScanItem* r = world->Add(0, platform::FromNativeName(dir.string()), u"r.txt", 1);
  // The second item only fills up the group. It is not selected, so the single record in the file
  // belongs to the real one.
  TGroupItems* g = world->Group(0, {r, world->Add(0, u"/nx", u"other", 1)});
  *grid->ShownGroups = {g};
  grid->ShownGroupsChanged();
  grid->ClearSelection();
  grid->AddToSelection(r);
  // Indexed by the layout number: 0 is day first, 1 year first, 2 month first. The date, 4 March,
  // has different day and month numbers, so a swap of the two would be seen.
  const char* expected[3] = {"04/03/2021 05:06:07", "2021/03/04 05:06:07", "03/04/2021 05:06:07"};
  for (int layout = 0; layout < 3; ++layout) {
    host->DateFormat = layout;
    const std::string xml = Export(&TScanDrawGrid::ExportXML, "t.xml");
    EXPECT_NE(xml.find(std::string("<LastWriteTime>") + expected[layout] + "</LastWriteTime>"), std::string::npos) << xml;
    EXPECT_NE(xml.find(std::string("<LastAccessTime>") + expected[layout] + "</LastAccessTime>"), std::string::npos);
    // utimes cannot set the creation time, so its value is unknown here; the test only demands
    // that it is not empty.
    EXPECT_EQ(xml.find("<CreationTime></CreationTime>"), std::string::npos);
  }
}

// More lines than one block of the threads that make them: every line keeps its own group
// number, name, times and size, in the walk's order, across the blocks' seams.
TEST_F(ExportTest, CsvOfManyItemsKeepsEveryLineWithItsItem) {
  const fs::path dir = fs::path(tmp()) / "many";
  fs::create_directories(dir);
  const UnicodeString folder = platform::FromNativeName(dir.string());
  const time_t base = 1614834367;  // 2021-03-04 05:06:07 UTC
  std::vector<TGroupItems*> groups;
  std::string expected =
      "GroupId,Path,Filename,Creation Time,Last Access Time,Last Write Time,File size (bytes),Dimension (pixels),"
      "Duration (ms)\r\n";
  grid->ClearSelection();
  host->DateFormat = 0;
  std::vector<TScanItem*> chosen;
  int file = 0;
  // 120 groups of three make 360 files. The 17 multiples of 7 select nothing, so 103 groups with
  // two items each give 206 lines.
  for (int g = 1; g <= 120; ++g) {
    // Every seventh group has nothing selected; the others their first and third of three items.
    std::vector<TScanItem*> items;
    // The file number advances in the loop header, so it also counts the files that the continue
    // below skips. Names, times and sizes therefore stay tied to the same number.
    for (int k = 0; k < 3; ++k, ++file) {
      // Some names need quotes, so that lines differ in length.
      const std::string name = "f" + std::to_string(file) + (file % 11 == 0 ? ",x" : "") + ".bin";
      { std::ofstream(dir / name) << "x"; }
      // Each file gets its own second, so a line that picked up a neighbour's times would not
      // match.
      const time_t t = base + file;
      struct timeval tv[2] = {{t, 0}, {t, 0}};
      EXPECT_EQ(::utimes((dir / name).c_str(), tv), 0);
      // The size given here differs from the single byte on disk. The expected line uses 1000 +
      // file, which shows that the size comes from the item while the times come from the file.
      TScanItem* i = world->Add(0, folder, platform::FromUtf8(name), uint64_t(1000 + file));
      items.push_back(i);
      if (g % 7 == 0 || k == 1) continue;
      chosen.push_back(i);
      struct tm tm{};
      // The expected time is made in UTC, so the machine's time zone must not affect the exported
      // text.
      gmtime_r(&t, &tm);
      char when[32];
      std::strftime(when, sizeof when, "%d/%m/%Y %H:%M:%S", &tm);
      const std::string field = file % 11 == 0 ? "\"" + name + "\"" : name;
      expected += std::to_string(g) + "," + dir.string() + "," + field + ",";
      // The creation time is the file system's own; only its place is checked below.
      expected += "*," + std::string(when) + "," + when + "," + std::to_string(1000 + file) + ",,\r\n";
    }
    groups.push_back(world->Group(0, items));
  }
  *grid->ShownGroups = groups;
  grid->ShownGroupsChanged();
  for (TScanItem* i : chosen) grid->AddToSelection(i);
  ASSERT_GT(chosen.size(), 200u);
  std::string csv = Utf16ToUtf8(Export(&TScanDrawGrid::ExportCSV, "many.csv"));
  // Each line's creation time (its fourth field) in place of "*".
  std::string masked;
  // Walks the file line by line. The names here contain no line breaks, so each CR LF ends a
  // record; the header at offset 0 is copied unchanged.
  for (size_t at = 0; at < csv.size();) {
    const size_t end = csv.find("\r\n", at) + 2;
    std::string line = csv.substr(at, end - at);
    if (at > 0) {
      size_t commas = 0, p = 0;
      // Stops just after the third comma, at the start of the creation time. On a quote it jumps
      // to the closing one, so the comma in a name such as "f11,x.bin" is not counted as a
      // separator.
      for (; p < line.size() && commas < 3; ++p)
        if (line[p] == '"') p = line.find('"', p + 1);
        else if (line[p] == ',') ++commas;
      const size_t q = line.find(',', p);
      // A time like 04/03/2021 05:06:07 is 19 characters long, so a missing or shifted field fails
      // here before it is masked.
      EXPECT_EQ(q - p, 19u) << line;
      line.replace(p, q - p, "*");
    }
    masked += line;
    at = end;
  }
  EXPECT_EQ(masked, expected);
}

TEST_F(ExportTest, FailuresKeepTheDestinationAndLeaveNoTemporaryFile) {
  const fs::path dir = fs::path(tmp()) / "dest";
  fs::create_directories(dir);
  const fs::path target = dir / "old.json";
  { std::ofstream(target) << "old bytes"; }
  const UnicodeString path = platform::FromNativeName(target.string());
  // A write that fails with a full disk, then a failed rename: the old file stays byte for byte.
  for (ztest::Call call : {ztest::Call::Write, ztest::Call::Rename, ztest::Call::Fsync}) {
    SCOPED_TRACE(ztest::CallName(call));
    host->Boxes.clear();
    {
      // The injector lives only in this block, so the checks after it read the disk without
      // injected failures.
      ztest::FaultInjector faults;
      faults.FailAt(call, 1, call == ztest::Call::Write ? ENOSPC : EIO);
      EXPECT_FALSE(grid->ExportJSON(path));
    }
    // The cause in the system's words, for the command line's message.
    EXPECT_EQ(grid->LastExportFailure(), call == ztest::Call::Write ? u"No space left on device" : u"Input/output error");
    EXPECT_EQ(ReadAll(target), "old bytes");
    EXPECT_EQ(Leftovers(dir), std::vector<std::string>{"old.json"});
    ASSERT_EQ(host->Boxes.size(), 1u);
    EXPECT_EQ(host->Boxes[0], u"Impossible to create the file.");
  }
  // A destination that is a folder, and a missing folder.
  host->Boxes.clear();
  EXPECT_FALSE(grid->ExportCSV(platform::FromNativeName(dir.string())));
  EXPECT_EQ(grid->LastExportFailure(), u"Is a directory");
  EXPECT_FALSE(grid->ExportCSV(platform::FromNativeName((dir / "missing" / "x.csv").string())));
  EXPECT_EQ(grid->LastExportFailure(), u"No such file or directory");
  // Both failures show the same general message; the difference between them is found only in
  // LastExportFailure.
  EXPECT_EQ(host->Boxes, (std::vector<UnicodeString>{u"Impossible to create the file.", u"Impossible to create the file."}));
  EXPECT_EQ(Leftovers(dir), std::vector<std::string>{"old.json"});
  // A search started from the command line shows nothing.
  world->Search->Unattended = true;
  host->Boxes.clear();
  // Neither a failed nor a successful export may open a box in this mode, so both are run before
  // the boxes are checked.
  EXPECT_FALSE(grid->ExportCSV(platform::FromNativeName((dir / "missing" / "x.csv").string())));
  EXPECT_TRUE(grid->ExportCSV(platform::FromNativeName((dir / "new.csv").string())));
  EXPECT_TRUE(host->Boxes.empty());
  // The new file gets the mode the umask allows.
  struct stat st{};
  ASSERT_EQ(::stat((dir / "new.csv").c_str(), &st), 0);
  // The umask can only be read by setting it, so it is set to 0 and put back at once.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  // With a umask of 022 this expects 0644. A narrower mode left over from a temporary file would
  // fail here.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// An export to a symbolic link writes the file the link names: the link stays a link. A link
// that names nothing fails with the cause in the log, and so does one into a folder that cannot
// be written (as a user without root, to whom folder modes apply).
TEST_F(ExportTest, ExportThroughASymbolicLinkKeepsTheLink) {
  const fs::path dir = fs::path(tmp()) / "links";
  const fs::path real = dir / "real" / "out.csv";
  fs::create_directories(real.parent_path());
  { std::ofstream(real) << "old bytes"; }
  // A relative target is resolved from the link's own folder, not from the working directory. The
  // next link points at this one, so the writer has to follow two steps.
  fs::create_symlink("real/out.csv", dir / "rel.csv");
  fs::create_symlink(dir / "rel.csv", dir / "chain.csv");
  fs::create_symlink(dir / "real" / "gone.csv", dir / "dangling.csv");
  world->Search->Unattended = true;
  for (const char* link : {"rel.csv", "chain.csv"}) {
    SCOPED_TRACE(link);
    ASSERT_TRUE(grid->ExportCSV(platform::FromNativeName((dir / link).string())));
    EXPECT_TRUE(fs::is_symlink(dir / link));
    EXPECT_EQ(fs::canonical(dir / link), fs::canonical(real));
    // The real file now holds the export, and the check after it shows that no temporary file
    // stayed beside it.
    EXPECT_NE(Utf16ToUtf8(ReadAll(real)).find("GroupId"), std::string::npos);
    EXPECT_EQ(Leftovers(dir / "real"), std::vector<std::string>{"out.csv"});
  }
  EXPECT_FALSE(grid->ExportCSV(platform::FromNativeName((dir / "dangling.csv").string())));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling.csv"));
  // Writing through a dangling link must not create the file it names.
  EXPECT_FALSE(fs::exists(dir / "real" / "gone.csv"));
  std::string text;
  for (const ztest::LogEntry& e : ztest::ParseLogEntries(ReadAll(LogDir() / "Logs.dat"))) text += e.text;
  // The text has to match the log entry letter for letter, spelling included. The next check wants
  // the path of the link's target, followed by the cause, and not the path of the link itself.
  EXPECT_NE(text.find("End Export faild!"), std::string::npos) << text;
  EXPECT_NE(text.find((dir / "real" / "gone.csv").string() + "\": "), std::string::npos) << text;
}

TEST_F(ExportTest, ExportThroughALinkIntoAFolderThatCannotBeWrittenFails) {
  {
    std::string skip;
    // A false result has two meanings: with a text in skip the test cannot run as an ordinary user
    // and is skipped; with none there is nothing left to do in this process.
    if (!ztest::UnprivilegedOrRerun(tmp() / "unprivileged", skip)) {
      if (!skip.empty()) GTEST_SKIP() << skip;
      return;
    }
  }
  ASSERT_NE(::geteuid(), 0u);
  const fs::path dir = fs::path(tmp()) / "ro";
  fs::create_directories(dir / "locked");
  { std::ofstream(dir / "locked" / "out.csv") << "old bytes"; }
  fs::create_symlink(dir / "locked" / "out.csv", dir / "link.csv");
  // Mode 0555 allows reading and entering the folder but not creating or renaming in it. The
  // existing file keeps its own mode, so it is the replacing that has to fail.
  ASSERT_EQ(::chmod((dir / "locked").c_str(), 0555), 0);
  platform::ReplacingFileWriter w;
  // The writer is also tried directly, to check that its cause names the locked folder behind the
  // link.
  EXPECT_NE(w.Begin(platform::FromNativeName((dir / "link.csv").string())), 0u);
  EXPECT_NE(platform::ToUtf8(w.Cause()).find((dir / "locked").string()), std::string::npos) << platform::ToUtf8(w.Cause());
  world->Search->Unattended = true;
  EXPECT_FALSE(grid->ExportCSV(platform::FromNativeName((dir / "link.csv").string())));
  ::chmod((dir / "locked").c_str(), 0755);
  // The folder is writable again by now, so the test directory can be removed. The old content and
  // the link must both have survived the failure.
  EXPECT_EQ(ReadAll(dir / "locked" / "out.csv"), "old bytes");
  EXPECT_TRUE(fs::is_symlink(dir / "link.csv"));
}

TEST(ExportText, EscapesOfEachFormat) {
  // The literal is split because a hex escape takes every hex digit after it, and the b would
  // become part of the number.
  const std::u16string lone = u"a\xDC80" "b";
  EXPECT_EQ(exportfmt::JsonText(lone), "a\\udc80b");
  EXPECT_EQ(exportfmt::JsonText(u"\b\f\x1F\x7F\\"), "\\b\\f\\u001f\x7F\\\\");
  EXPECT_EQ(exportfmt::XmlText(lone), "a\xEF\xBF\xBD" "b");
  // Tab and line feed are legal in XML 1.0. 0x0B and U+FFFE are not, even as references, so each
  // becomes U+FFFD.
  EXPECT_EQ(exportfmt::XmlText(u"\t\n\x0B\xFFFE"), "\t\n\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(exportfmt::HtmlText(u"\xDC80\xDCFF"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  // A valid pair stays one character.
  EXPECT_EQ(exportfmt::JsonText(u"\U0001F600"), "\xF0\x9F\x98\x80");
  // CSV keeps the surrogates that stand for a name's bytes; any other lone one is replaced.
  EXPECT_EQ(exportfmt::CsvField(u"\U0001F600\xDC81\xDCFF", u","), u"\U0001F600\xDC81\xDCFF");
  // DC7F lies just below the kept values, of which DC81 and DCFF were tried above, and D800 is a
  // high half without its partner. Both are replaced, while the x between them stays.
  EXPECT_EQ(exportfmt::CsvField(u"\xD800x\xDC7F", u","), u"\uFFFDx\uFFFD");
  // A separator of several characters counts only as a whole: "a::b" needs quotes, while the
  // single colon in "a:b" does not.
  EXPECT_EQ(exportfmt::CsvField(u"a::b", u"::"), u"\"a::b\"");
  EXPECT_EQ(exportfmt::CsvField(u"a:b", u"::"), u"a:b");
  // Every \t in the setting is turned into a tab, not just one that stands alone.
  EXPECT_EQ(exportfmt::CsvSeparator(u"\\t;\\t"), u"\t;\t");
}

}  // namespace
