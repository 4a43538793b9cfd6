// The first activation's server messages and the crash reports, against a server the test
// runs on 127.0.0.1: what is sent at which start, what the answers change, and what the reports
// may carry.
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "foundation/Lang.h"
#include "foundation/ProgramFolders.h"
#include "startup/CrashFiles.h"
#include "startup/Http.h"
#include "startup/NewVersion.h"
#include "tests/common/base64.h"
#include "tests/common/loopback_http.h"
#include "tests/mainwindow/main_fixture.h"

using namespace mwtest;
namespace fs = std::filesystem;

namespace {

using ztest::B64;
using ztest::UnB64Url;

// Unpacks into a fixed buffer of 1 MiB: n goes in as that capacity and comes back as the unpacked
// length. Input that is not zlib, or that unpacks to more than the buffer holds, returns the
// marker "<not zlib>" instead of failing, so a test can also use it to show that something was not
// compressed.
std::string Inflate(const std::string& s) {
  std::string out(1 << 20, '\0');
  uLongf n = out.size();
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(s.data()), s.size()) != Z_OK)
    return "<not zlib>";
  // n now holds the real length, so this cuts off the zero bytes that filled the buffer.
  out.resize(n);
  return out;
}

// XORs with the key repeated over the whole text. The operation is its own inverse, so the same
// call decodes what the program encoded. The key must not be empty when s has bytes, because its
// length is the divisor of the index.
std::string Xor(std::string s, const std::string& key) {
  for (size_t i = 0; i < s.size(); ++i) s[i] = char(s[i] ^ key[i % key.size()]);
  return s;
}

// Builds the envelope the program expects, with the payload in base64 inside Data. Status and Sign
// are the same in each answer, so the cases differ in the payload alone.
std::string Answer(const std::string& data) {
  return "<html><Status>OK</Status>\n<Data>" + B64(data) + "</Data><Sign>x</Sign></html>";
}

// The command of a request and its first parameter's encoded value.
std::string Command(const std::string& target) {
  // For "/x?cmd=version&P0=ab", p is 3 and the next '&' is at 14, so 14 - 3 - 4 = 7 characters are
  // taken: "version". With no '&' after it the value runs to the end of the target, and with no
  // "cmd=" the result is empty.
  const size_t p = target.find("cmd=");
  if (p == std::string::npos) return {};
  const size_t e = target.find('&', p);
  return target.substr(p + 4, e == std::string::npos ? std::string::npos : e - p - 4);
}
// Looks for "&PZ0=" first and falls back to "&P0="; skip follows the length of the name that was
// found, 5 or 4. The value is returned still encoded, and a target with neither name gives an
// empty string.
std::string FirstParam(const std::string& target) {
  size_t p = target.find("&PZ0=");
  size_t skip = 5;
  if (p == std::string::npos) p = target.find("&P0="), skip = 4;
  if (p == std::string::npos) return {};
  // p stands on the '&' that opens the parameter, so the search for the closing one has to begin
  // one character later.
  const size_t e = target.find('&', p + 1);
  return target.substr(p + skip, e == std::string::npos ? std::string::npos : e - p - skip);
}

// Runs the main window against a loopback server with a clock the test sets. A test calls Make,
// sets the options, calls CreateHttp with the server's address and then Start with a start number;
// what the server saw is read back through Commands and Decoded. CreateHttp comes after the server
// exists because the address holds its port.
class ServerTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    ui::Application->Initialize();
    // Answers each modal form by itself so that no test waits for a person. Version dialogs are
    // counted first; the OK result is then passed through QueueCall rather than set inside the
    // callback.
    ui::Application->OnModalShown = [this](ui::TForm* f) {
      if (dynamic_cast<TfNewVersion*>(f)) ++notices;
      ui::Application->QueueCall([f] { f->SetModalResult(ui::mrOk); });
    };
    // The lambda reads the member each time it is called, so a test moves the program's clock by
    // changing now.
    MainWindowHooks.UnixNow = [this] { return now; };
  }
  // The modal callback captures this fixture, so it is removed before anything is torn down. The
  // language object goes last, after the base class has finished, and exchange empties the global
  // pointer before the delete so that it does not point at freed memory.
  void TearDown() override {
    ui::Application->OnModalShown = nullptr;
    DestroyHttp();
    MainWindowTest::TearDown();
    delete Lang.exchange(nullptr);
  }
  // Hides the base class's Make. An earlier form is destroyed first, the language object is
  // created once per test, and the start scan and the periodic discovery are set to 0 before the
  // window is built, so that a start does not set off work of its own beside the server messages.
  TfMain* Make() {
    form.reset();
    if (!Lang.load()) {
      auto* lang = new TLang(LangFolder(), u"<Zelkora>");
      lang->SetSource(LANG_SRC_EXE);
      Lang.store(lang);
    }
    RegistrySettings.ScanOnStart = 0;
    RegistrySettings.PeriodDiscov = 0;
    return MainWindowTest::Make();
  }
  // One program start: its number, then the first activation.
  void Start(int n) {
    // Several starts are played on one form: clearing FirstActivationDone makes the next
    // FormActivate count as a first activation again, while the settings carry over as they would
    // between real runs.
    RegistrySettings.NumStarts = n;
    form->FirstActivationDone = false;
    form->FormActivate(form.get());
  }
  // Keeps the order of arrival, so comparing the list checks the sequence of messages as well as
  // their kinds.
  std::vector<std::string> Commands(const ztest::LoopbackHttpServer& s) const {
    std::vector<std::string> out;
    for (const auto& r : s.requests()) out.push_back(Command(r.target));
    return out;
  }
  // Undoes the sender's steps in reverse: base64url, then XOR with the crash key, then zlib. A
  // report encoded in another order, or with the notice key, comes out as "<not zlib>" or as
  // unreadable text.
  std::string Decoded(const ztest::HttpRequestSeen& r) const {
    return Inflate(Xor(UnB64Url(FirstParam(r.target)), platform::ToUtf8(RegistrySettings.MsgKeyCrash)));
  }

  int64_t now = 1767225600;  // 2026-01-01
  int notices = 0;
};

using Strings = std::vector<std::string>;

TEST_F(ServerTest, FreshInstallStartsOneToFour) {
  ztest::LoopbackHttpServer server([](const ztest::HttpRequestSeen& r) {
    // Announces a version above the program's own 12.005. Other commands, such as the install
    // notice, get an envelope with no payload.
    if (Command(r.target) == "version") return ztest::HttpOk(Answer("<avail>1</avail><ver>12.010</ver>"));
    return ztest::HttpOk(Answer(""));
  });
  Make();
  RegistrySettings.S2S = 1;
  RegistrySettings.AS2S = 1;
  // A last check at 0 lies decades before the test clock, so the version check is due as soon as
  // the start number allows it.
  RegistrySettings.LastCheckUpdate = 0;
  RegistrySettings.LastCheckUpdateVersion = u"";
  CreateHttp(platform::FromUtf8(server.base()));
  Start(1);
  Start(2);
  EXPECT_EQ(server.connections(), 0);
  // the third start: the version check, then the install notice; the newer version is shown
  Start(3);
  EXPECT_EQ(Commands(server), (Strings{"version", "install"}));
  EXPECT_EQ(notices, 1);
  EXPECT_EQ(RegistrySettings.LastCheckUpdate, int32_t(now));
  // The announced version is remembered, and this is what keeps the repeated check further down
  // from showing a second notice.
  EXPECT_EQ(RegistrySettings.LastCheckUpdateVersion, u"12.010");
  // the install notice carries the version only
  const auto reqs = server.requests();
  EXPECT_EQ(Inflate(UnB64Url(FirstParam(reqs[1].target))), "<not zlib>");  // not compressed
  // The notice uses its own key, not the crash key, and one XOR already gives readable text, with
  // no unpacking step in between.
  EXPECT_EQ(Xor(UnB64Url(FirstParam(reqs[1].target)), platform::ToUtf8(RegistrySettings.MsgKeyNotice)),
            "<v>12.005</v>");
  // the fourth start within five days checks nothing; after five days it checks again, and the
  // same announced version shows no second notice
  now += 432000;
  // 432000 is 5 * 86400 seconds, so the clock is now exactly five days past the last check. That
  // is not yet enough: the limit has to be exceeded.
  Start(4);
  EXPECT_EQ(server.connections(), 2);
  now += 1;
  // One second more, 432001 in total, makes the check due again. The install notice is not
  // repeated, because it belongs to the third start.
  Start(4);
  EXPECT_EQ(Commands(server), (Strings{"version", "install", "version"}));
  EXPECT_EQ(notices, 1);
}

TEST_F(ServerTest, NothingWithoutPermissionOrAddress) {
  ztest::LoopbackHttpServer server([](const ztest::HttpRequestSeen&) { return ztest::HttpOk(Answer("")); });
  Make();
  RegistrySettings.S2S = 1;
  RegistrySettings.SC2S = 1;
  RegistrySettings.PeriodDiscov = 0;
  // AS2S 0: no check, no notice, no discovery schedule, no crash report
  RegistrySettings.AS2S = 0;
  // The address is valid and the server is listening, so a message that slipped past the
  // permission would show up as a connection.
  CreateHttp(platform::FromUtf8(server.base()));
  Start(3);
  form->SendAppliCrashEventToServer();
  form->SendThreadCrashEventToServer(u"/x/b.mkv");
  EXPECT_EQ(server.connections(), 0);
  // Without the permission the activation does not even mark itself as done. With permission but
  // no address, further down, the flag does become true.
  EXPECT_FALSE(form->FirstActivationDone);
  // no server address: no connection anywhere
  RegistrySettings.AS2S = 1;
  // An empty address leaves the permission on, so from here the missing address is the one thing
  // that prevents a connection.
  CreateHttp(u"");
  Start(3);
  form->SendAppliCrashEventToServer();
  EXPECT_EQ(server.connections(), 0);
  EXPECT_TRUE(form->FirstActivationDone);
  // the box is unchecked: no version check, the install notice still goes (with an address)
  CreateHttp(platform::FromUtf8(server.base()));
  form->cbCheckNewVersion->SetChecked(false);
  // Makes the check due by time, so that the unchecked box alone holds it back. The value must
  // still be 0 at the end, since a check that is skipped leaves no time behind.
  RegistrySettings.LastCheckUpdate = 0;
  Start(3);
  EXPECT_EQ(Commands(server), (Strings{"install"}));
  EXPECT_EQ(RegistrySettings.LastCheckUpdate, 0);
}

// Each case is an answer that must not lead to a notice or a remembered version. The check time is
// still set, so a server that keeps failing is not asked again at each start.
TEST_F(ServerTest, BadAnswersChangeOnlyTheCheckTime) {
  // The reply is a function rather than a finished value, so each request builds its own,
  // including the one that stalls.
  struct Case {
    const char* what;
    std::function<ztest::HttpReply()> reply;
  } cases[] = {
      {"not a version", [] { return ztest::HttpOk(Answer("<avail>1</avail><ver>12.x; rm</ver>")); }},
      {"no tags", [] { return ztest::HttpOk(Answer("hello")); }},
      {"no envelope", [] { return ztest::HttpOk("12.999"); }},
      {"huge body", [] { return ztest::HttpOk(std::string(3 << 20, 'A')); }},
      {"not available", [] { return ztest::HttpOk(Answer("<avail>0</avail><ver>13.000</ver>")); }},
      {"older", [] { return ztest::HttpOk(Answer("<avail>1</avail><ver>12.004</ver>")); }},
      {"stalled", [] {
         // This reply makes the server stall, so the case ends through the client's total time
         // limit.
         ztest::HttpReply r;
         r.stall = true;
         return r;
       }},
  };
  Make();
  RegistrySettings.S2S = 1;
  RegistrySettings.AS2S = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new server for each case has its own address, so the HTTP object is created again as well.
    // The handler refers to c, which outlives the server inside the loop body.
    ztest::LoopbackHttpServer server([&](const ztest::HttpRequestSeen&) { return c.reply(); });
    CreateHttp(platform::FromUtf8(server.base()));
    // Set after CreateHttp, because the limits belong to the object it has just made. They keep
    // the stalled case down to about a second and a half.
    Http->Limits.ConnectTimeoutMs = 2000;
    Http->Limits.TotalTimeoutMs = 1500;
    RegistrySettings.LastCheckUpdate = 0;
    RegistrySettings.LastCheckUpdateVersion = u"";
    // The fourth start sends the version check without the install notice, so nothing but the bad
    // answer is under test.
    Start(4);
    EXPECT_EQ(notices, 0);
    EXPECT_EQ(RegistrySettings.LastCheckUpdate, int32_t(now));
    EXPECT_EQ(RegistrySettings.LastCheckUpdateVersion, u"");
  }
  // a refused connection
  CreateHttp(u"http://127.0.0.1:" + IntToStr(ztest::RefusedLoopbackPort()));
  // The loop left the time at now, which would make this check not due. Zeroing it lets the
  // connection to the refusing port really be tried.
  RegistrySettings.LastCheckUpdate = 0;
  Start(4);
  EXPECT_EQ(notices, 0);
  EXPECT_EQ(RegistrySettings.LastCheckUpdate, int32_t(now));
}

TEST_F(ServerTest, UnattendedRunLogsTheNewVersion) {
  ztest::LoopbackHttpServer server(
      [](const ztest::HttpRequestSeen&) { return ztest::HttpOk(Answer("<avail>1</avail><ver>13.001</ver>")); });
  Make();
  RegistrySettings.S2S = 1;
  RegistrySettings.AS2S = 1;
  RegistrySettings.LastCheckUpdate = 0;
  CreateHttp(platform::FromUtf8(server.base()));
  // Stands for a run with nobody at the screen: the new version goes to the log instead of a
  // dialog, yet it is remembered just as in an attended run.
  CmdLineOptions.AutoStart = true;
  Start(5);
  EXPECT_EQ(notices, 0);
  EXPECT_EQ(RegistrySettings.LastCheckUpdateVersion, u"13.001");
  bool logged = false;
  for (const Entry& e : Log())
    if (e.desc == "New version available" && e.dump == "13.001") logged = true;
  EXPECT_TRUE(logged);
}

TEST_F(ServerTest, CrashReportsCarryNoNamesOrPaths) {
  ztest::LoopbackHttpServer server([](const ztest::HttpRequestSeen&) { return ztest::HttpOk(Answer("")); });
  Make();
  RegistrySettings.S2S = 1;
  RegistrySettings.AS2S = 1;
  CreateHttp(platform::FromUtf8(server.base()));
  // The folder and file names hold distinctive words, spread over the path, the scan mask and the
  // file name, so a leak from one of these sources shows up in the search through the reports.
  const fs::path fixture = tmp() / "Private Clients" / "acme";
  fs::create_directories(fixture);
  const fs::path planted = fixture / "Invoice_private.pdf";
  // The stream is a temporary and closes at the end of this statement, so the content is on disk
  // before the file is registered.
  std::ofstream(planted) << "secret";
  // Puts the crash records in the state of a scan that broke off: a file is registered, the lists
  // are read again, and a scan is begun with no matching end. The reports below are built from
  // this state.
  CrashFilesDefense->AddCrashFile(platform::FromUtf8(planted.string()));
  CrashFilesDefense->ReloadLists();
  CrashFilesDefense->ScanBegin(u"Mode=2 Threads=4 Dirs=" + platform::FromUtf8(fixture.string()) +
                               u" Mask=*Invoice* Similar=85");

  // The array is zeroed and gethostname is given one byte less than its size, so the last byte
  // stays zero and even a shortened name is terminated.
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  const char* user = std::getenv("USER");
  std::vector<std::string> forbidden = {host, Home(), fixture.string(), "Private Clients", "acme", "Invoice",
                                        "private"};
  // USER may be unset or empty. An empty string would be found in every report, so it is left out.
  if (user && *user) forbidden.push_back(user);

  for (int sc2s : {1, 2}) {
    SCOPED_TRACE(sc2s);
    RegistrySettings.SC2S = sc2s;
    // The server keeps the requests of both rounds, so this round's two reports are found relative
    // to the count before them: before and before + 1.
    const size_t before = server.requests().size();
    form->SendAppliCrashEventToServer();
    form->SendThreadCrashEventToServer(platform::FromUtf8((fixture / "Invoice_private.mkv").string()));
    const auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), before + 2);
    const std::string crash = Decoded(reqs[before]), thread = Decoded(reqs[before + 1]);
    EXPECT_EQ(Command(reqs[before].target), "crash");
    EXPECT_EQ(Command(reqs[before + 1].target), "threadcrash");
    for (const std::string& report : {crash, thread}) {
      EXPECT_NE(report.find("<v>12.005</v>"), std::string::npos) << report;
      EXPECT_NE(report.find("<p>x64</p>"), std::string::npos) << report;
      // Names of one or two characters are passed over. A user called "v", for instance, would
      // match the report's own <v> tag without any leak.
      for (const std::string& f : forbidden)
        if (f.size() > 2) {
          EXPECT_EQ(report.find(f), std::string::npos) << f << " in " << report;
        }
    }
    // Mode and Threads now stand directly beside Similar: Dirs and Mask were taken out of the scan
    // line together with their values, and the harmless numbers closed up.
    EXPECT_NE(crash.find("Mode=2 Threads=4 Similar=85"), std::string::npos) << crash;
    EXPECT_EQ(crash.find("Dirs"), std::string::npos);
    EXPECT_EQ(crash.find("Mask"), std::string::npos);
    // Comparing the two truth values checks both directions: the extension of the crash file must
    // be present at level 1 and absent at level 2.
    EXPECT_EQ(crash.find(".pdf") != std::string::npos, sc2s == 1) << crash;
    // Of the path handed in, just the extension is reported, at both levels.
    EXPECT_NE(thread.find("<f>.mkv</f>"), std::string::npos) << thread;
  }
}

// The other two permissions are on and the server is reachable, so SC2S at 0 is what holds the
// reports back. The counter must still rise, since it is kept apart from sending.
TEST_F(ServerTest, ThreadCrashesCountEvenWhenNotSent) {
  ztest::LoopbackHttpServer server([](const ztest::HttpRequestSeen&) { return ztest::HttpOk(Answer("")); });
  Make();
  RegistrySettings.S2S = 1;
  RegistrySettings.AS2S = 1;
  RegistrySettings.SC2S = 0;
  CreateHttp(platform::FromUtf8(server.base()));
  const int32_t before = RegistrySettings.NumThreadCr;
  form->SendThreadCrashEventToServer(u"/data/b.mkv");
  form->SendThreadCrashEventToServer(u"/data/noext");
  form->SendAppliCrashEventToServer();
  // Two thread crashes were passed in, one of them without an extension, and both count. The
  // application crash does not touch this counter.
  EXPECT_EQ(RegistrySettings.NumThreadCr, before + 2);
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(ServerTest, ServiceNumbersAndReleaseLabel) {
  Make();
  form->leMagNum->SetText(RegistrySettings.ServiceNumberDebug);
  // An assertion rather than an expectation: if the tab were visible already, the click below
  // would prove nothing.
  ASSERT_FALSE(form->tsDebug->TabVisible());
  form->bMagNum->Click();
  EXPECT_TRUE(form->tsDebug->TabVisible());
  // Hidden again, so that the later numbers can be seen not to open it.
  form->tsDebug->SetTabVisible(false);
  form->leMagNum->SetText(RegistrySettings.ServiceNumberInfo);
  form->bMagNum->Click();
  EXPECT_FALSE(form->tsDebug->TabVisible());
  EXPECT_EQ(form->mMagNum->Lines()->Count(), 5);
  // Remembered before the banner shrinks the font to 3, because a number that is not recognised
  // has to bring this size back as well as empty the memo.
  const int size = form->mMagNum->Font()->Size();
  form->leMagNum->SetText(RegistrySettings.ServiceNumberBanner);
  form->bMagNum->Click();
  EXPECT_EQ(form->mMagNum->Lines()->Count(), 6);
  EXPECT_EQ(form->mMagNum->Font()->Size(), 3);
  form->leMagNum->SetText(u"12345");
  form->bMagNum->Click();
  EXPECT_EQ(form->mMagNum->Lines()->Count(), 0);
  EXPECT_EQ(form->mMagNum->Font()->Size(), size);
  EXPECT_FALSE(form->tsDebug->TabVisible());
  // the service numbers never reach the log
  for (const Entry& e : Log()) {
    // The debug number was typed into the field and confirmed above, so it would appear in one of
    // these two texts if the click logged its input.
    EXPECT_EQ(e.dump.find(platform::ToUtf8(RegistrySettings.ServiceNumberDebug)), std::string::npos);
    EXPECT_EQ(e.desc.find(platform::ToUtf8(RegistrySettings.ServiceNumberDebug)), std::string::npos);
  }

  // the release label and the configuration check
  form->cbDebugMode->SetChecked(true);
  form->ShowReleaseWarnings();
  EXPECT_TRUE(form->lReady4Release->Visible());
  EXPECT_NE(form->lReady4Release->Caption().find(u"<Debug mode set> "), UnicodeString::npos);
  // Debug mode by itself changes the label's caption but does not raise the separate warning,
  // which stays hidden while the configuration check finds nothing.
  EXPECT_FALSE(form->lReady4ReleaseWarning->Visible());
  bool checked = false;
  for (const Entry& e : Log())
    if (e.fct == "ConfigIssues" && e.desc == "Configuration Issues" && e.dump == "No issues detected") checked = true;
  EXPECT_TRUE(checked);
  EXPECT_EQ(form->mConfigIssues->Text(), u"");
}

}  // namespace
