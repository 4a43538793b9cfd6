// Files and folders dropped on the main window as text/uri-list, through the layer's drop.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mainwindow/Main.h"
#include "places/DiskView.h"
#include "places/TreeEx.h"
#include "settings/RegistrySettings.h"
#include "tests/mainwindow/main_fixture.h"

namespace fs = std::filesystem;
using mwtest::MainWindowTest;

namespace {

// ofstream does not create directories, so the parents are made first. The stream is a temporary
// that closes at the end of its statement, so the file is complete when the function returns.
void WriteFile(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Escapes byte by byte rather than by character, so a name that is not valid UTF-8 survives the
// trip. Byte 0xFF becomes %FF, and a newline becomes %0A, which keeps it from ending its line of
// the list.
std::string FileUri(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  // The bytes must be unsigned: a negative char would be out of range for isalnum and would give a
  // negative index into hex.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Climbs the parents, adding each one's offset, and stops at the form without adding the form's
// own position. A point (3, 4) in a control at (10, 20) on a panel at (100, 50) becomes (113, 74).
ui::TPoint InForm(const ui::TControl* c, const ui::TForm* form, ui::TPoint p) {
  for (; c && c != form; c = c->Parent()) p.X += c->Left(), p.Y += c->Top();
  return p;
}

std::vector<std::string> Native(const std::vector<UnicodeString>& list) {
  std::vector<std::string> out;
  for (const UnicodeString& s : list) out.push_back(platform::ToNativeName(s));
  return out;
}

class DropTest : public MainWindowTest {
 protected:
  // The point of the node's row in the form's client area.
  ui::TPoint At(TTreeExNode* node) {
    EXPECT_NE(node, nullptr);
    EXPECT_NE(node ? node->Row() : nullptr, nullptr);
    // The expectations above record a failure but do not return, so this guard keeps a missing
    // node or row from being dereferenced.
    if (!node || !node->Row()) return {};
    const ui::TRect r = node->Row()->RowRect;
    return InForm(form->pbDirs, form.get(), {r.Left + 8, (r.Top + r.Bottom) / 2});
  }
};

TEST_F(DropTest, DropsOnThePlaces) {
  const fs::path root = tmp() / "drops";
  WriteFile(root / "single.txt", "1");
  WriteFile(root / "folder" / "a.txt", "22");
  WriteFile(root / "folder" / "deep" / "b.txt", "333");
  // Two bytes that are not valid UTF-8, a space and a newline: the name must come through the URI
  // and the conversions unchanged.
  const std::string odd = (root / "folder" / "odd\xff\xfe name\nline").string();
  WriteFile(odd, "4444");
  // A link back to its own ancestor. The expected lists hold nothing reached through it, so a
  // folder walk that followed it would fail the comparison.
  fs::create_symlink(root / "folder", root / "folder" / "deep" / "loop");
  fs::create_directories(root / "plain");
  fs::create_directories(root / "empty");

  TfMain* f = Make();
  ASSERT_TRUE(f->AcceptDropFiles());
  DiskView->RefreshServerNodes();
  const std::string single = (root / "single.txt").string(), folder = (root / "folder").string();
  const std::vector<std::string> folderFiles = {(root / "folder" / "a.txt").string(),
                                                (root / "folder" / "deep" / "b.txt").string(), odd};
  // Sorts as UnicodeString and converts back afterwards, because the order of native bytes can
  // differ from the order of UTF-16 units.
  const auto sorted = [](std::vector<std::string> v) {
    std::vector<UnicodeString> u;
    for (const std::string& s : v) u.push_back(platform::FromNativeName(s));
    std::sort(u.begin(), u.end());
    return Native(u);
  };

  struct Case {
    const char* name;
    // A function rather than a node, so the node is looked up when its case runs.
    TTreeExNode* (*target)();
    bool outside;
    std::string uris;
    std::vector<std::string> searchFiles, compareFiles;  // after the drop
  };
  const std::string bothUris = FileUri(single) + "\r\n" + FileUri(folder) + "\r\n";
  // The cases share one window and run in order, so each expectation is the state left by all
  // drops so far. The search list filled by the third case is therefore still expected in the last
  // two.
  const Case cases[] = {
      {"outside the places", [] { return DiskView->SearchFilesNode(); }, true, bothUris, {}, {}},
      {"http only", [] { return DiskView->SearchFilesNode(); }, false, "http://example.invalid/x\r\n", {}, {}},
      {"file and folder on Search for files", [] { return DiskView->SearchFilesNode(); }, false, bothUris,
       sorted({single, folderFiles[0], folderFiles[1], folderFiles[2]}), {}},
      {"an empty folder on Compare files", [] { return DiskView->CompareFilesNode(); }, false,
       FileUri((root / "empty").string()) + "\r\n", sorted({single, folderFiles[0], folderFiles[1], folderFiles[2]}),
       {}},
      {"file and folder on Compare files", [] { return DiskView->CompareFilesNode(); }, false,
       "# a comment\r\n" + bothUris, sorted({single, folderFiles[0], folderFiles[1], folderFiles[2]}),
       sorted({single, folderFiles[0], folderFiles[1], folderFiles[2]})},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TTreeExNode* before = f->TreeEx->GetSelected();
    const ui::TPoint p = k.outside ? ui::TPoint{1, 1} : At(k.target());
    f->DropUriList(p, k.uris);
    EXPECT_EQ(Native(DiskView->SearchFiles()), k.searchFiles);
    EXPECT_EQ(Native(DiskView->CompareFiles()), k.compareFiles);
    // Holds for the first two cases only, where the drop is refused and the selection must stay
    // where it was.
    if (k.compareFiles.empty() && k.searchFiles.empty()) {
      EXPECT_EQ(f->TreeEx->GetSelected(), before);
    }
  }
  EXPECT_EQ(f->TreeEx->GetSelected(), DiskView->CompareFilesNode());

  // A folder (and a file, ignored) on an ordinary node: the folder is checked.
  f->DropUriList(At(DiskView->ThisPc()), FileUri((root / "plain").string()) + "\r\n" + FileUri(single) + "\r\n");
  std::vector<TCheckedPlace> checked;
  f->TreeEx->GetCheckedPaths(checked);
  const auto has = [&](const std::string& p) {
    // Exactly one match is required, so a place listed twice fails as a missing one does.
    return std::count(checked.begin(), checked.end(), TCheckedPlace{platform::FromNativeName(p), false}) == 1;
  };
  EXPECT_TRUE(has((root / "plain").string()));
  EXPECT_FALSE(has(single));

  // A server the tree does not show: its name joins the manual list and gets a node.
  RegistrySettings.EnumManualHostNames.Clear();
  // Only the host part is kept, so the share and folder are dropped and //nas remains. The second
  // host decodes to a name with a space and is not added, which leaves the count at 1.
  f->DropUriList(At(DiskView->ThisPc()), "smb://nas/share/photos\r\nsmb://bad%20name/x\r\n");
  ASSERT_EQ(RegistrySettings.EnumManualHostNames.Count(), 1);
  EXPECT_EQ(RegistrySettings.EnumManualHostNames[0], u"//nas");
  EXPECT_NE(DiskView->ServerNode(u"NAS"), nullptr);
  EXPECT_EQ(DiskView->ServerNode(u"bad name"), nullptr);
}

TEST(DropUriListTest, UrisBecomePathsByteForByte) {
  ui::TForm form(nullptr);
  std::vector<UnicodeString> paths, skipped;
  form.OnDropFiles = [&](ui::TObject*, ui::TPoint, const std::vector<UnicodeString>& p,
                         const std::vector<UnicodeString>& s) {
    paths = p;
    skipped = s;
  };
  // Lines end in CRLF or a bare LF, and the # line lands in neither list. An empty host, localhost
  // and no host at all each give a local path, while smb gives //srv/share/dir without its last
  // slash. Another scheme, a foreign host, the cut-off %2 and the %00 go to skipped with their
  // text undecoded.
  form.DropUriList({0, 0},
                   "file:///tmp/a%20b\r\nfile://localhost/tmp/%FF%0A\nfile:/tmp/c\r\n#skip me\r\n"
                   "smb://srv/share/dir/\r\nhttp://h/x\r\nfile://other/tmp/x\r\nfile:///tmp/bad%2\r\n"
                   "file:///tmp/nul%00\r\n");
  EXPECT_EQ(Native(paths), (std::vector<std::string>{"/tmp/a b", "/tmp/\xff\n", "/tmp/c", "//srv/share/dir"}));
  EXPECT_EQ(Native(skipped), (std::vector<std::string>{"http://h/x", "file://other/tmp/x", "file:///tmp/bad%2",
                                                       "file:///tmp/nul%00"}));
}

}  // namespace
