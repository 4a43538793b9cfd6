#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "foundation/Lang.h"
#include "foundation/Logs.h"
#include "foundation/MsgDlg.h"
#include "foundation/ProgramFolders.h"
#include "startup/NewVersion.h"
#include "startup/Proxy.h"
#include "settings/RegistrySettings.h"
#include "startup/RegistryLoad.h"
#include "tests/common/test_env.h"

namespace fs = std::filesystem;
using namespace ui;

namespace {

fs::path ArtifactsDir() {
  auto exe = fs::read_symlink("/proc/self/exe");
  auto dir = exe.parent_path().parent_path() / "test-artifacts";
  fs::create_directories(dir);
  return dir;
}

class FormsTest : public ztest::WithPlainLog {
 protected:
  void SetUp() override {
    WithPlainLog::SetUp();
    Application->Initialize();
    RegistrySettings = TRegistrySettings{};
    SetDefaultRegistryValues(true);
    lang = std::make_unique<TLang>(LangFolder(), u"<Zelkora>");
    ASSERT_TRUE(lang->SetSource(LANG_SRC_EXE));
    Lang.store(lang.get());
    const char* path = std::getenv("PATH");
    oldPath = path ? path : "";
    fs::create_directories(tmp() / "bin");
    const fs::path tool = tmp() / "bin" / "xdg-open";
    ztest::WriteFileBytes(tool, "#!/bin/sh\nprintf '%s\\0' \"$@\" >> \"" + (tmp() / "argv").string() + "\"\n");
    ::chmod(tool.c_str(), 0755);
    setenv("PATH", ((tmp() / "bin").string() + ":" + oldPath).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath.c_str(), 1);
    Application->OnModalShown = nullptr;
    Lang.store(nullptr);
    SetProxyPassword(u"");
    WithPlainLog::TearDown();
  }
  std::string Opened() const { return fs::exists(tmp() / "argv") ? ztest::ReadFileBytes(tmp() / "argv") : ""; }
  std::unique_ptr<TLang> lang;
  std::string oldPath;
};

}  // namespace

TEST_F(FormsTest, NewVersionNoticeTextsAndLinks) {
  RegistrySettings.SiteAddress = u"https://zelkora.example";
  TfNewVersion f(nullptr, u"12.6");
  EXPECT_EQ(f.Caption(), u"New version of Zelkora Demo");
  EXPECT_EQ(f.lNewVersion->Caption(), u"You are currently testing an old version of\r\nZelkora Demo.");
  EXPECT_EQ(f.lNewVersion->Caption().find(u"12.6"), UnicodeString::npos);
  ASSERT_EQ(f.llURL->LinkCount(), 1);
  EXPECT_EQ(f.llURL->DisplayText(), u"Please download a new version directly from our site on page DEMO.");
  bool linkSeen = false;
  for (const auto& s : f.llURL->Segments())
    if (s.IsLink) {
      linkSeen = true;
      EXPECT_EQ(s.Text, u"DEMO");
      EXPECT_EQ(s.Href, u"https://zelkora.example/demonstration.html");
    }
  EXPECT_TRUE(linkSeen);
  EXPECT_EQ(f.llReleaseNote->LinkCount(), 0) << "no release-note address: the text alone";
  EXPECT_EQ(f.llReleaseNote->DisplayText(), u"Release Note");
  EXPECT_EQ(f.bOk->Caption(), u"OK");
  EXPECT_EQ(f.bOk->ModalResult(), mrClose);
  EXPECT_EQ(f.imLogo->Picture()->Width(), 96);
  EXPECT_TRUE(RenderToPng(&f, platform::FromUtf8((ArtifactsDir() / "new_version.png").string())));

  f.llURL->ClickLink(0);
  EXPECT_EQ(Opened(), std::string("https://zelkora.example/demonstration.html") + '\0');
}

TEST_F(FormsTest, OnlyWebAddressesAreOpened) {
  RegistrySettings.ReleaseNoteAddress = u"file:///etc/passwd";
  TfNewVersion f(nullptr, u"12.6");
  ASSERT_EQ(f.llReleaseNote->LinkCount(), 1);
  f.llReleaseNote->ClickLink(0);
  for (const char16_t* link : {u"-x", u"file:///etc/passwd", u"javascript:alert(1)", u"http://", u"https:///x",
                               u"http://a b", u"http://host/\npath", u"ftp://host/x", u""})
    f.llURLLinkClick(f.llURL, link);
  EXPECT_EQ(Opened(), "");
  EXPECT_NE(LogText().find("Link refused: not a web address"), std::string::npos);
  EXPECT_TRUE(IsOpenableWebLink(u"HTTPS://host/page?a=1"));
  EXPECT_FALSE(IsOpenableWebLink(u"http://host/\x7f"));
  f.llURLLinkClick(f.llURL, u"http://host/page");
  EXPECT_EQ(Opened(), std::string("http://host/page") + '\0');
}

TEST_F(FormsTest, ProxyFormFillsFromSettingsAndEnablesWithTheCheckBox) {
  RegistrySettings.ProxyON = 0;
  RegistrySettings.ProxyHost = u"proxy.local";
  RegistrySettings.ProxyPort = 3128;
  RegistrySettings.ProxyUsername = u"ann";
  SetProxyPassword(u"s3cret");
  TfProxy f(nullptr);
  EXPECT_EQ(f.Caption(), u"Configure a proxy");
  EXPECT_EQ(f.leHost->EditLabel()->Caption(), u"Host");
  EXPECT_EQ(f.lePassword->EditLabel()->Caption(), u"Password");
  EXPECT_LT(f.lePort->EditLabel()->Left() + f.lePort->EditLabel()->Width(), f.lePort->Left()) << "label at the left";
  EXPECT_EQ(f.cbUseProxy->Caption(), u"Use a proxy");
  EXPECT_FALSE(f.cbUseProxy->Checked());
  EXPECT_EQ(f.lePort->Text(), u"3128");
  EXPECT_EQ(f.lePassword->Text(), u"s3cret");
  EXPECT_EQ(f.lePassword->PasswordChar(), u'*');
  EXPECT_NE(f.lePassword->DisplayedText(), u"s3cret");
  EXPECT_EQ(f.lePassword->DisplayedText().size(), 6u);
  for (TLabeledEdit* e : {f.leHost, f.lePort, f.leUsername, f.lePassword}) {
    EXPECT_FALSE(e->Enabled());
    EXPECT_EQ(e->PopupMenu(), f.pmNone);
  }
  f.cbUseProxy->Toggle();
  for (TLabeledEdit* e : {f.leHost, f.lePort, f.leUsername, f.lePassword}) EXPECT_TRUE(e->Enabled());
  f.lePort->SetText(u"");
  f.lePort->UserType(u"8a0x8");
  EXPECT_EQ(f.lePort->Text(), u"808") << "the port takes digits only";
  EXPECT_TRUE(RenderToPng(&f, platform::FromUtf8((ArtifactsDir() / "proxy.png").string())));
}

TEST_F(FormsTest, ProxyPortIsCheckedBeforeAnythingIsStored) {
  struct Case {
    const char16_t* port;
    bool stores;
  } cases[] = {{u"", false}, {u"0", false}, {u"65536", false}, {u"80a", false}, {u"8080", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.port));
    RegistrySettings.ProxyON = 0;
    RegistrySettings.ProxyHost = u"old";
    RegistrySettings.ProxyPort = 1;
    SetProxyPassword(u"");
    TfProxy f(nullptr);
    f.cbUseProxy->Toggle();
    f.leHost->SetText(u"new.host");
    f.lePort->SetText(c.port);
    f.leUsername->SetText(u"bob");
    f.lePassword->SetText(u"pw");
    UnicodeString shown;
    int boxes = 0;
    Application->OnModalShown = [&](TForm* form) {
      if (auto* box = dynamic_cast<TfMsgDlg*>(form)) {
        ++boxes;
        shown = box->lMessage->Caption();
        box->SetModalResult(mrOk);
      }
    };
    f.bOk->Click();
    Application->OnModalShown = nullptr;
    if (c.stores) {
      EXPECT_EQ(boxes, 0);
      EXPECT_EQ(f.ModalResult(), mrOk);
      EXPECT_EQ(RegistrySettings.ProxyON, 1);
      EXPECT_EQ(RegistrySettings.ProxyHost, u"new.host");
      EXPECT_EQ(RegistrySettings.ProxyPort, 8080);
      EXPECT_EQ(RegistrySettings.ProxyUsername, u"bob");
      EXPECT_EQ(GetProxyPassword(), u"pw");
      EXPECT_EQ(RegistrySettings.ProxyPassword, u"") << "the password never goes to the record";
    } else {
      EXPECT_EQ(boxes, 1);
      EXPECT_EQ(shown, u"The port must be a number from 1 to 65535.");
      EXPECT_EQ(f.ModalResult(), mrNone) << "the form stays open";
      EXPECT_EQ(f.ActiveControl(), f.lePort);
      EXPECT_EQ(RegistrySettings.ProxyON, 0);
      EXPECT_EQ(RegistrySettings.ProxyHost, u"old");
      EXPECT_EQ(RegistrySettings.ProxyPort, 1);
      EXPECT_EQ(GetProxyPassword(), u"");
    }
  }
}

TEST_F(FormsTest, ProxyUntickAndConfirmOrCancel) {
  RegistrySettings.ProxyON = 1;
  RegistrySettings.ProxyHost = u"h";
  RegistrySettings.ProxyPort = 8080;
  {
    TfProxy f(nullptr);
    EXPECT_TRUE(f.leHost->Enabled());
    f.cbUseProxy->Toggle();
    f.leHost->SetText(u"edited");
    f.bOk->Click();
    EXPECT_EQ(RegistrySettings.ProxyON, 0);
    EXPECT_EQ(RegistrySettings.ProxyHost, u"edited");
    EXPECT_EQ(RegistrySettings.ProxyPort, 8080);
  }
  {
    TfProxy f(nullptr);
    f.cbUseProxy->Toggle();
    f.leHost->SetText(u"cancelled");
    f.lePort->SetText(u"9");
    f.bCancel->Click();
    EXPECT_EQ(f.ModalResult(), mrCancel);
    EXPECT_EQ(RegistrySettings.ProxyON, 0);
    EXPECT_EQ(RegistrySettings.ProxyHost, u"edited");
    EXPECT_EQ(RegistrySettings.ProxyPort, 8080);
  }
}

TEST(LinkMarkup, SegmentsOfACaption) {
  const auto s = ParseLinkMarkup(u"Go to <a href=\"https://x/y\">the page</a> now, or <A HREF='z'>there</A>.");
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].Text, u"Go to ");
  EXPECT_TRUE(s[1].IsLink);
  EXPECT_EQ(s[1].Href, u"https://x/y");
  EXPECT_EQ(s[1].Text, u"the page");
  EXPECT_EQ(s[2].Text, u" now, or ");
  EXPECT_EQ(s[3].Href, u"z");
  EXPECT_EQ(s[4].Text, u".");
  EXPECT_EQ(ParseLinkMarkup(u"plain <b>text").size(), 1u);
}
