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
#include "tests/common/samba_server.h"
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

}  // namespace
