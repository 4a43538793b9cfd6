// The main window's share listings against a Samba server of the test's own on loopback: the
// "Show hidden shares" box decides which shares the tree shows, and a server that refuses guests
// asks for a login through the login dialog.
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/Lang.h"
#include "foundation/ProgramFolders.h"
#include "places/DiskView.h"
#include "places/NetworkLogin.h"
#include "places/TreeEx.h"
#include "platform/messages.h"
#include "platform/secret.h"
#include "platform/smb.h"
#include "tests/common/samba_server.h"
#include "tests/common/session_bus.h"
#include "tests/mainwindow/main_fixture.h"

using namespace mwtest;

namespace {

class NetworkSharesTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    auto* lang = new TLang(LangFolder(), u"<Zelkora>");
    lang->SetSource(LANG_SRC_EXE);
    delete Lang.exchange(lang);
    RegistrySettings.NetEnumAlgo = 1;
    RegistrySettings.EnumNet = 0;
    RegistrySettings.EnumIpScan = 0;
    RegistrySettings.ScanOnStart = 0;
  }
  void TearDown() override {
    if (DiskView) platform::PumpMessagesUntil([] { return DiskView->ShareEnumsRunning() == 0; }, 15000);
    ui::Application->OnModalShown = nullptr;
    MainWindowTest::TearDown();
    delete Lang.exchange(nullptr);
  }
  // Lists the server's shares as an expansion by the user does.
  std::vector<UnicodeString> List(TTreeExNode* server) {
    if (server->Expanded()) server->ToggleExpand();
    server->ToggleExpand();
    EXPECT_TRUE(platform::PumpMessagesUntil(
        [&] {
          ui::Application->ProcessMessages();
          return DiskView->ShareEnumsRunning() == 0 && server->CaptionSuffix().empty();
        },
        20000));
    std::vector<UnicodeString> out;
    for (int i = 0; i < server->ChildCount(); ++i) out.push_back(server->ChildAt(i)->GetName());
    return out;
  }
};

TEST_F(NetworkSharesTest, TheHiddenSharesBoxDecidesWhichSharesAreShown) {
  ztest::Samba samba(tmp() / "samba", "Hidden-pw-3");
  if (!samba.ok()) GTEST_SKIP() << samba.why();
  ztest::ScopedPort port(samba.port());
  Make();
  ASSERT_TRUE(form->cbShowHiddenShares->Checked()) << "checked by default";
  TTreeExNode* srv = DiskView->AddServerNode(u"localhost");
  ASSERT_NE(srv, nullptr);
  EXPECT_EQ(List(srv), (std::vector<UnicodeString>{u"public", u"private", u"x$", u"hiddenroot"}));
  form->cbShowHiddenShares->SetChecked(false);
  // Without it: the "$" share, a hidden root and a root the guest cannot read stay out.
  EXPECT_EQ(List(srv), (std::vector<UnicodeString>{u"public"}));
}

TEST_F(NetworkSharesTest, AServerThatRefusesGuestsAsksForALogin) {
  const std::string password = "Login-pw-9";
  ztest::Samba samba(tmp() / "samba", password, false);
  if (!samba.ok()) GTEST_SKIP() << samba.why();
  ztest::ScopedPort port(samba.port());
  Make();
  form->cbShowHiddenShares->SetChecked(false);
  int asked = 0;
  UnicodeString server;
  ui::Application->OnModalShown = [&](ui::TForm* f) {
    if (auto* d = dynamic_cast<TfNetworkLogin*>(f)) {
      ++asked;
      server = d->lServer->Caption();
      d->leUser->SetText(u"daemon");
      d->lePassword->SetText(platform::FromUtf8(password));
      d->cbRemember->SetChecked(false);
      d->SetModalResult(ui::mrOk);
      return;
    }
    f->SetModalResult(ui::mrCancel);
  };
  TTreeExNode* srv = DiskView->AddServerNode(u"localhost");
  ASSERT_NE(srv, nullptr);
  EXPECT_EQ(List(srv), (std::vector<UnicodeString>{u"public", u"private", u"hiddenroot"}));
  EXPECT_EQ(asked, 1);
  EXPECT_NE(platform::ToUtf8(server).find("localhost"), std::string::npos) << platform::ToUtf8(server);
}

// Runs inside a dbus-run-session of its own with a keyring daemon of its own: the login dialog
// with "Remember" ticked keeps the login in the Secret Service, and the next listing of the
// server asks nothing. Answers the first step that went wrong, 0 when none did.
ZTEST_CHILD(RememberedDialogLogin) {
  std::string password;
  if (const int failed = ztest::PrepareSambaLoginChild(password)) return failed;
  ui::Application->Initialize();
  int shown = 0;
  ui::Application->OnModalShown = [&](ui::TForm* f) {
    auto* d = dynamic_cast<TfNetworkLogin*>(f);
    if (!d) return f->SetModalResult(ui::mrCancel);
    ++shown;
    d->leUser->SetText(u"daemon");
    d->lePassword->SetText(platform::FromUtf8(password));
    d->cbRemember->SetChecked(true);
    d->SetModalResult(ui::mrOk);
  };
  // The main window's question: the dialog itself.
  const platform::smb::AskLogin ask = [](const std::string& server, platform::NetworkLogin& login, bool& remember) {
    return ShowNetworkLogin(platform::FromNativeName(server), login, remember);
  };
  const platform::smb::Target target{"localhost", ""};
  std::vector<platform::smb::Share> shares;
  if (platform::smb::ListShares(target, shares, ask) != 0 || shown != 1 || shares.empty()) return 7;
  const std::vector<platform::NetworkLogin> kept = platform::LookupNetworkLogins("smb", "localhost");
  if (kept.size() != 1 || kept[0].User != "daemon" || kept[0].Password != password) return 8;
  shares.clear();
  if (platform::smb::ListShares(target, shares, ask) != 0 || shown != 1 || shares.empty()) return 9;
  return 0;
}

TEST_F(NetworkSharesTest, TheLoginDialogsRememberBoxKeepsTheLoginInTheSecretService) {
  if (!ztest::HaveProgram("dbus-run-session") || !ztest::HaveProgram("gnome-keyring-daemon"))
    GTEST_SKIP() << "needs dbus-run-session and gnome-keyring-daemon";
  const std::string password = "Remember-pw-5";
  ztest::Samba samba(tmp() / "samba", password, false);
  if (!samba.ok()) GTEST_SKIP() << samba.why();
  const int status = ztest::RunChildOnPrivateSessionBus(
      "RememberedDialogLogin", tmp() / "session",
      ztest::SambaChildEnv(samba, password));
  ASSERT_NE(status, -1);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the step of the child that went wrong";
}

}  // namespace
