// The places panel: the tree menu per node kind, server names typed by the user, the file
// list's header row and its commands without a selected node.
#include "foundation/Lang.h"
#include "foundation/ProgramFolders.h"
#include "places/DiskView.h"
#include "places/TreeEx.h"

#include <filesystem>
#include "tests/mainwindow/main_fixture.h"

using namespace mwtest;

namespace {

// Builds the main window and checks its places panel by calling the form's methods and handlers
// directly, without showing a menu. Tests add nodes to the tree, or let the form do it, then read
// back menu items, tree nodes, grid rows and the settings record. The form, DiskView and
// RegistrySettings share state: a server or cloud folder has to appear both as a tree node and as
// a setting. Make can be called twice in a test to stand for a restart, with the language kept
// between the two.
class PlacesPanelTest : public MainWindowTest {
 protected:
  // The language is deleted after the base class has finished its own teardown. The exchange
  // leaves a null pointer, which makes the next test's Make load a new one.
  void TearDown() override {
    MainWindowTest::TearDown();
    delete Lang.exchange(nullptr);
  }
  // The former form is destroyed before a new one is built. The language is loaded once per test
  // and has to be in place first, since the form's captions are compared with its texts.
  TfMain* Make() {
    form.reset();
    if (!Lang.load()) {
      auto* lang = new TLang(LangFolder(), u"<Zelkora>");
      lang->SetSource(LANG_SRC_EXE);
      Lang.store(lang);
    }
    return MainWindowTest::Make();
  }
  // Visible items of the tree menu, in menu order, as a string of flags.
  std::string Shown() const {
    // One character per item, nine in all. A hidden item gives a dot whether or not it is enabled,
    // so its enabled state goes unseen here.
    std::string s;
    for (ui::TMenuItem* i : {form->miDirsOpenExplorer, form->miDirsAddFiles2List, form->miDirsClearFiles2List,
                             form->miNetworkScan, form->miDirsAddHostName, form->miRemoveHostName,
                             form->miDirsSeparator1, form->miDirsUncheckAll, form->miDirsReLoadTreeEx})
      s += i->Visible() ? (i->Enabled() ? 'V' : 'd') : '.';
    return s;
  }
  // The caption is passed for both text arguments, so a server node made here is known by its
  // plain name, such as "nas", without slashes.
  TTreeExNode* Node(TTreeExNode* parent, int32_t kind, const char16_t* caption) {
    return form->TreeEx->AddNode(parent, kind, caption, caption, u"");
  }
};

TEST_F(PlacesPanelTest, TreeMenuPerNodeKind) {
  Make();
  TTreeExNode* root = form->TreeEx->Root();
  TTreeExNode* net = Node(root, dkNetwork, u"Network");
  // The setting keeps the name with two slashes while the tree node is plain "nas", so the menu
  // has to match the two forms. The server "found" has no such entry and gets no remove item.
  RegistrySettings.EnumManualHostNames.Add(u"//nas");
  bool scanning = false;
  // The hook reads the local flag by reference, so changing the flag is enough to start or stop
  // the pretended discovery.
  MainWindowHooks.NetworkDiscoveryRunning = [&] { return scanning; };
  // Items: open, add files, clear list, discovery, add server, remove server, separator, uncheck
  // all, refresh. V visible, d visible but disabled, . hidden.
  struct Case {
    const char* what;
    TTreeExNode* node;
    bool scanning;
    const char* shown;
  } cases[] = {
      {"no node", nullptr, false, ".......VV"},
      {"folder", Node(root, dkFolder, u"photos"), false, "V.....VVV"},
      {"drive", Node(root, dkFixedDrive, u"data"), false, "V.....VVV"},
      {"this pc", Node(root, dkThisPc, u"This PC"), false, "......VVV"},
      {"network", net, false, "...VV.VVV"},
      {"network, discovery runs", net, true, "...dd.VVV"},
      {"server added by hand", Node(net, dkServer, u"nas"), false, ".....VVVV"},
      {"server added by hand, discovery runs", Node(net, dkServer, u"NAS2"), true, "......VVV"},
      {"server found", Node(net, dkServer, u"found"), false, "......VVV"},
      {"search files", Node(root, dkSearchFiles, u"Search for files"), false, ".VV...VVV"},
      {"compare files", Node(root, dkCompareFiles, u"Compare files"), false, ".VV...VVV"},
      {"external devices", Node(root, dkExternalDevices, u"External devices"), false, "......VVV"},
      {"quick access", Node(root, dkQuickAccess, u"Quick access"), false, "......VVV"},
      {"portable device", Node(root, dkPortableDevice, u"Phone"), false, "......VVV"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The flag is set before the menu is prepared, because item states are worked out during that
    // call and do not follow later changes.
    scanning = c.scanning;
    form->SetDirsMenuFor(c.node);
    // For a folder, "V.....VVV" reads: open is shown, the next five items are hidden, then
    // separator, uncheck all and refresh are shown.
    EXPECT_EQ(Shown(), c.shown);
  }
  // a server the user added, while a discovery runs: visible but disabled
  scanning = true;
  // Index 6 is the "server added by hand" row, so a row inserted above it in the table shifts this
  // index.
  form->SetDirsMenuFor(cases[6].node);
  EXPECT_TRUE(form->miRemoveHostName->Visible());
  EXPECT_FALSE(form->miRemoveHostName->Enabled());
  // the captions
  EXPECT_EQ(form->miDirsAddFiles2List->Caption(), u"Add files to the list\u2026");
  EXPECT_EQ(form->miDirsReLoadTreeEx->Caption(), u"Refresh  [F5]");
  EXPECT_EQ(form->miDirsAddHostName->Caption(), u"Add a server name\u2026");
  EXPECT_EQ(form->miRemoveHostName->Caption(), u"Remove this serveur name");
}

TEST_F(PlacesPanelTest, ServerNamesTypedByTheUser) {
  Make();
  // The names typed below become nodes under the network node, so the test stops here if there is
  // none.
  ASSERT_NE(DiskView->Network(), nullptr);
  RegistrySettings.EnumManualHostNames.Clear();
  EXPECT_TRUE(form->AddHostName(u"nas"));
  ASSERT_EQ(RegistrySettings.EnumManualHostNames.Count(), 1);
  // The typed name "nas" is stored as "//nas", while the node's caption keeps the short form.
  EXPECT_EQ(RegistrySettings.EnumManualHostNames[0], u"//nas");
  ASSERT_NE(DiskView->ServerNode(u"nas"), nullptr);
  EXPECT_EQ(DiskView->ServerNode(u"nas")->GetCaption(), u"nas");
  // the same name with its leading slashes changes nothing
  EXPECT_FALSE(form->AddHostName(u"//nas"));
  EXPECT_EQ(RegistrySettings.EnumManualHostNames.Count(), 1);

  // Refused are: nothing at all, slashes alone, a slash or backslash inside the name, two dots in
  // a row, blanks and tabs, and a letter with a combining accent, which is outside ASCII.
  for (const char16_t* bad : {u"", u"//", u"a/b", u"a\\b", u"..", u"x..y", u"name with blank", u"tab\tname",
                              u"//../etc", u"ne\u0301t"}) {
    SCOPED_TRACE(platform::ToUtf8(bad));
    EXPECT_FALSE(form->AddHostName(bad));
  }
  EXPECT_EQ(RegistrySettings.EnumManualHostNames.Count(), 1);
  bool warned = false;
  // A refusal must also leave a trace in the log, so its entries are searched for the message at
  // warning level.
  for (const Entry& e : Log())
    if (e.desc == "Server name refused" && e.level.find("Warning") != std::string::npos) warned = true;
  EXPECT_TRUE(warned);

  // Leading backslashes are accepted like slashes, and a hyphen or a single dot is allowed, unlike
  // the double dot refused above.
  EXPECT_TRUE(form->AddHostName(u"\\\\files-2.lan"));
  EXPECT_EQ(RegistrySettings.EnumManualHostNames.Count(), 2);

  // removing it takes the node and the entry away
  TTreeExNode* nas = DiskView->ServerNode(u"nas");
  // The handler works on the node the menu was opened for, not on the selected one, so the context
  // node is set before the call.
  form->TreeEx->SetContextNode(nas);
  form->miRemoveHostNameClick(nullptr);
  EXPECT_EQ(DiskView->ServerNode(u"nas"), nullptr);
  EXPECT_EQ(RegistrySettings.EnumManualHostNames.IndexOf(u"//nas"), -1);
  // The one entry left is that of files-2.lan: removal takes out the matching name and nothing
  // else.
  EXPECT_EQ(RegistrySettings.EnumManualHostNames.Count(), 1);
}

TEST_F(PlacesPanelTest, FileListHeaderRowAndCommandsWithoutASelection) {
  Make();
  // A header row is fixed only when at least one row lies below it: 1 row gives 0 fixed, 2 rows
  // give 1, and going back to 1 row gives 0 again. The method is called after each change of the
  // row count.
  form->sgFiles->SetRowCount(1);
  form->SetFilesGridFixedRow();
  EXPECT_EQ(form->sgFiles->FixedRows(), 0);
  form->sgFiles->SetRowCount(2);
  form->SetFilesGridFixedRow();
  EXPECT_EQ(form->sgFiles->FixedRows(), 1);
  form->sgFiles->SetRowCount(1);
  form->SetFilesGridFixedRow();
  EXPECT_EQ(form->sgFiles->FixedRows(), 0);

  EXPECT_EQ(form->sgFiles->ColCount(), 3);
  EXPECT_EQ(form->sgFiles->ColWidths(0), 171);
  EXPECT_EQ(form->sgFiles->DefaultRowHeight(), 17);
  EXPECT_EQ(form->sbDirs->HorzScrollBar()->Increment(), 27);

  form->TreeEx->ClearSelection();
  EXPECT_EQ(form->GetSelectedFilePath(), u"");
  // The grid gets a file name on purpose, so that what stays hidden or idle below is due to the
  // missing node and not to an empty list.
  form->sgFiles->SetRowCount(3);
  form->sgFiles->SetCells(0, 1, u"a.txt");
  form->sgFilesDblClick(nullptr);  // no selected node: nothing (no program is started)
  form->pmFilesPopup(nullptr);
  EXPECT_FALSE(form->miFilesOpen->Visible());
  EXPECT_FALSE(form->miFilesProperties->Visible());
}

TEST_F(PlacesPanelTest, SelectedFilePathJoinsFolderAndRow) {
  Make();
  TTreeExNode* dir = form->TreeEx->AddNode(form->TreeEx->Root(), dkFolder, u"docs", u"/srv/docs", u"");
  form->TreeEx->SelectNode(dir);
  // The rows are filled after the node is selected, so nothing that selecting does to the grid can
  // replace them. The row is chosen last, once it exists.
  form->sgFiles->SetRowCount(3);
  form->sgFiles->SetFixedRows(1);
  form->sgFiles->SetCells(0, 1, u"report 1.pdf");
  form->sgFiles->SetRow(1);
  // For a folder node the cell holds a bare name, so the path is the node's full path, a slash and
  // the cell's text, blanks included.
  EXPECT_EQ(form->GetSelectedFilePath(), form->TreeEx->GetFullPath(dir) + u"/report 1.pdf");
  form->pmFilesPopup(nullptr);
  EXPECT_TRUE(form->miFilesOpen->Visible());
  EXPECT_TRUE(form->miFilesExplorer->Visible());
  EXPECT_TRUE(form->miFilesProperties->Visible());

  // A search list gathers files from many folders, so its cells hold full paths. The path is then
  // the cell's text unchanged, with no folder put before it.
  TTreeExNode* list = form->TreeEx->AddNode(form->TreeEx->Root(), dkSearchFiles, u"Search for files", u"", u"");
  form->TreeEx->SelectNode(list);
  form->sgFiles->SetRowCount(3);
  form->sgFiles->SetCells(0, 1, u"/home/u/a b.txt");
  form->sgFiles->SetRow(1);
  EXPECT_EQ(form->GetSelectedFilePath(), u"/home/u/a b.txt");
}

}  // namespace

namespace {

// The cloud folders of the settings page: stored ones appear in Quick access at start, and edits
// of the fields change the entries at once.
TEST_F(PlacesPanelTest, CloudFoldersOfTheSettingsReachQuickAccess) {
  // Both folders are created on disk, because an entry is kept only for a folder that exists, as
  // the last edit shows.
  const std::filesystem::path a = tmp() / "clouds" / "MyDrive", b = tmp() / "clouds" / "Other";
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(b);
  Make();
  form->eCloudOneDriveName->SetText(u"Work drive");
  form->eCloudOneDrivePathFilename->SetText(platform::FromUtf8(a.string()));
  // The fields are saved before the form is replaced, so the next form can find the cloud folder
  // in the settings.
  form->RegistrySave();
  Make();  // the next start
  TTreeExNode* n = DiskView->Cloud(clOneDrive);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->Parent(), DiskView->QuickAccess());
  // The node's name is the folder's path, while its caption is the display name typed by the user.
  EXPECT_EQ(n->GetName(), platform::FromUtf8(a.string()));
  EXPECT_EQ(n->GetCaption(), u"Work drive");
  // Edits: a new caption, another folder, a folder that does not exist.
  form->eCloudOneDriveName->SetText(u"Personal");
  // The node is looked up again after each edit, as a change may replace it and leave the earlier
  // pointer dangling.
  ASSERT_NE(DiskView->Cloud(clOneDrive), nullptr);
  EXPECT_EQ(DiskView->Cloud(clOneDrive)->GetCaption(), u"Personal");
  form->eCloudOneDrivePathFilename->SetText(platform::FromUtf8(b.string()));
  ASSERT_NE(DiskView->Cloud(clOneDrive), nullptr);
  EXPECT_EQ(DiskView->Cloud(clOneDrive)->GetName(), platform::FromUtf8(b.string()));
  EXPECT_EQ(DiskView->Cloud(clOneDrive)->Parent(), DiskView->QuickAccess());
  form->eCloudOneDrivePathFilename->SetText(platform::FromUtf8((tmp() / "clouds" / "none").string()));
  EXPECT_EQ(DiskView->Cloud(clOneDrive), nullptr);
  // Counting the children by kind also catches a node left behind by the earlier edits, which the
  // lookup above would not reveal.
  int32_t ones = 0;
  for (int32_t i = 0; i < DiskView->QuickAccess()->ChildCount(); ++i)
    ones += DiskView->QuickAccess()->ChildAt(i)->Kind() == CloudServices()[clOneDrive].Kind ? 1 : 0;
  EXPECT_EQ(ones, 0);
}

}  // namespace
