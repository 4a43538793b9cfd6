// Start-up checks and the server reports of the main window: the configuration check, the
// release-state label, the service number, the first activation's version check, install notice
// and discovery schedule, and the two crash reports. The reports carry numbers and flags only:
// never a computer or user name, a path, a folder, a file name or a search's text fields.
#include <ctime>
#include <fstream>
#include <string>

#include "foundation/ExceptionEx.h"
#include "foundation/Format.h"
#include "foundation/Logs.h"
#include "foundation/RegistryHelpers.h"
#include "foundation/TimerEx.h"
#include "foundation/WebLinks.h"
#include "mainwindow/Main.h"
#include "startup/CmdLine.h"
#include "startup/CrashFiles.h"
#include "startup/Http.h"
#include "startup/NewVersion.h"
#include "settings/RegistrySettings.h"

namespace {

const UnicodeString kFile = u"Main.cpp";
// This one string goes into the reports, the info lines of MagicNumberApply and the comparison
// with the announced version, so a change here moves all of them.
const AnsiString kVersion = "12.005";
const AnsiString kPlatform = "x64";

// Request names and tags of the server protocol.
const UnicodeString kVersionRequest = u"version";
const UnicodeString kInstallRequest = u"install";
const UnicodeString kCrashRequest = u"crash";
const UnicodeString kThreadCrashRequest = u"threadcrash";
const AnsiString kTagAvailable = "<avail>", kTagAnnounced = "<ver>";
const AnsiString kTagVersion = "<v>", kTagPlatform = "<p>", kTagSummary = "<s>", kTagLastSearch = "<l>",
                 kTagFiles = "<f>";

// In seconds, like the Unix times it is compared with.
constexpr uint32_t kVersionCheckPeriod = 432000;  // five days
constexpr uint32_t kNetRefreshDelayMs = 4000;

// The caller passes the same n for its Begin and End lines, so the two can be paired in the log
// even when other steps are logged between them.
void Step(int32_t line, const UnicodeString& operation, const UnicodeString& what, int32_t n) {
  LogIfPresent(kFile, line, operation, what + IntToStr(n), LOG_INIT);
}

// A UnixNow hook, when set, replaces the system clock, which lets the five-day rule be run against
// any time.
int64_t NowUnix() {
  if (MainWindowHooks.UnixNow) return MainWindowHooks.UnixNow();
  return int64_t(std::time(nullptr));
}

// An empty setting never matches, so a service number that is not configured cannot be hit.
bool ParseService(const UnicodeString& text, int64_t& v) { return !text.empty() && TryStrToInt64(text, v); }

// NAME and VERSION_ID of os-release, quotes taken off.
UnicodeString SystemNameAndVersion() {
  std::string name, version;
  // The first file that opens is the only one read, even if it lacks a key. A missing name falls
  // back to "Linux", a missing version is left out.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(path);
    if (!in) continue;
    std::string line;
    while (std::getline(in, line)) {
      auto value = [&](const char* key) -> std::string {
        const std::string k = std::string(key) + "=";
        // The key must stand at the very start of the line, so PRETTY_NAME= is not taken for
        // NAME=.
        if (line.rfind(k, 0) != 0) return {};
        std::string v = line.substr(k.size());
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
        return v;
      };
      if (std::string v = value("NAME"); !v.empty()) name = v;
      if (std::string v = value("VERSION_ID"); !v.empty()) version = v;
    }
    break;
  }
  std::string out = name.empty() ? "Linux" : name;
  if (!version.empty()) out += " " + version;
  // Only printable ASCII goes out.
  std::string clean;
  // Angle brackets go too, because they delimit the tags of the report; one inside a value could
  // be read as a tag. Bytes of multi-byte UTF-8 characters fall outside the range and are dropped.
  for (char c : out)
    if (c >= 0x20 && c < 0x7F && c != '<' && c != '>') clean += c;
  return platform::FromUtf8(clean);
}

// A value is kept when it is a number or a flag (digits, sign, decimal point).
bool IsNumberValue(const UnicodeString& v) {
  // This checks characters and length, it does not parse: "-1.5" passes and so does "1.2.3", while
  // one letter or slash rejects the value.
  if (v.empty() || v.size() > 24) return false;
  for (char16_t c : v)
    if (!((c >= u'0' && c <= u'9') || c == u'-' || c == u'+' || c == u'.')) return false;
  return true;
}

AnsiString Ascii(const UnicodeString& s) {
  AnsiString out;
  for (char16_t c : s)
    if (c >= 0x20 && c < 0x7F && c != u'<' && c != u'>') out += char(c);
  return out;
}

}  // namespace

// Made of Key=value pairs separated by spaces. System stands last because its value can itself
// contain spaces, as in "Debian GNU/Linux 12".
UnicodeString SafeSupportSummary() {
  const TRegistrySettings& r = RegistrySettings;
  return u"Version=" + platform::AnsiToUnicode(kVersion) + u" Starts=" + IntToStr(r.NumStarts) +
         u" Crashes=" + IntToStr(r.NumAppliCr) + u" ThreadCrashes=" + IntToStr(r.NumThreadCr) + u" System=" +
         SystemNameAndVersion();
}

// Cuts the text into tokens at blanks, line ends, semicolons and commas, and keeps those of the
// form name=number. "Mode=3 Folder=/home/x Size=-1.5" gives "Mode=3 Size=-1.5": the slash and
// letters in the Folder value fail IsNumberValue.
UnicodeString SafeLastSearchNumbers(const UnicodeString& params) {
  UnicodeString out, token;
  auto take = [&] {
    const size_t eq = token.find(u'=');
    // The split is at the first equals sign and needs a name before it; a second sign ends up in
    // the value and makes it fail.
    if (eq != UnicodeString::npos && eq > 0 && IsNumberValue(token.substr(eq + 1))) {
      bool nameOk = true;
      for (size_t i = 0; i < eq; ++i) {
        const char16_t c = token[i];
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'))
          nameOk = false;
      }
      if (nameOk) out += (out.empty() ? u"" : u" ") + token;
    }
    token.clear();
  };
  for (char16_t c : params) {
    if (c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u';' || c == u',') take();
    else token += c;
  }
  // The last token has no separator after it, so it is handled here.
  take();
  return out;
}

// Works as a list of what may stay: arrow lines are cut down to the extension, other lines survive
// only if they look like a heading, and the rest is dropped.
UnicodeString CrashReportExtensionsOnly(const UnicodeString& report) {
  UnicodeString out;
  size_t start = 0;
  // The equality lets a report that ends in a line break, or an empty one, finish through one last
  // empty line, which adds nothing.
  while (start <= report.size()) {
    size_t end = report.find(u"\r\n", start);
    const UnicodeString line = report.substr(start, end == UnicodeString::npos ? UnicodeString::npos : end - start);
    if (!line.empty() && line[0] == u'\u21D2') {
      // The name runs from after the arrow to the tab. The tab's index counts the arrow too, hence
      // the minus one: in an arrow, "photo.jpg" and a tab, the tab is at 10 and the name has 9
      // characters.
      const UnicodeString name = line.substr(1, line.find(u'\t') == UnicodeString::npos ? UnicodeString::npos
                                                                                         : line.find(u'\t') - 1);
      const size_t dot = name.rfind(u'.');
      // A name without a dot still leaves its bare arrow, so the number of listed files stays
      // readable.
      out += u"\u21D2" + (dot == UnicodeString::npos ? UnicodeString() : name.substr(dot)) + u"\r\n";
    } else if (!line.empty()) {
      bool heading = true;  // the report's own headings and underlines
      for (char16_t c : line)
        if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u':' || c == u'=')) heading = false;
      // One digit, space or slash is enough to drop the line: "Files:" and "=====" stay, "Last
      // file" goes.
      if (heading) out += line + u"\r\n";
    }
    if (end == UnicodeString::npos) break;
    start = end + 2;
  }
  return out;
}

// Has to run before AddConfigIssue, ConfigIssues, ShowReleaseWarnings and MagicNumberApply, which
// use these controls without a null check. The tab sheets and bMagNum must already exist.
void TfMain::BuildServerControls() {
  mConfigIssues = new ui::TMemo(this);
  mConfigIssues->SetName(u"mConfigIssues");
  mConfigIssues->SetParent(tsParamsExpert1);
  mConfigIssues->SetBounds(16, 200, 420, 90);
  mConfigIssues->SetReadOnly(true);
  lReady4Release = new ui::TLabel(this);
  lReady4Release->SetName(u"lReady4Release");
  lReady4Release->SetParent(tsAbout);
  lReady4Release->SetBounds(24, 110, 400, 20);
  lReady4Release->SetCaption(u"");
  lReady4Release->SetVisible(false);
  lReady4ReleaseWarning = new ui::TLabel(this);
  lReady4ReleaseWarning->SetName(u"lReady4ReleaseWarning");
  lReady4ReleaseWarning->SetParent(tsAbout);
  lReady4ReleaseWarning->SetBounds(24, 134, 400, 20);
  lReady4ReleaseWarning->SetVisible(false);
  mMagNum = new ui::TMemo(this);
  mMagNum->SetName(u"mMagNum");
  mMagNum->SetParent(tsParamsExpert4);
  mMagNum->SetBounds(16, 48, 420, 120);
  mMagNum->SetReadOnly(true);
  bMagNum->OnClick = [this](ui::TObject*) { MagicNumberApply(); };
  OnActivate = [this](ui::TObject* s) { FormActivate(s); };
}

void TfMain::AddConfigIssue(const UnicodeString& issue, const UnicodeString& advice) {
  mConfigIssues->Lines()->Add(issue);
  mConfigIssues->Lines()->Add(advice);
  mConfigIssues->Lines()->Add(u"");
}

void TfMain::ConfigIssues() {
  // The checked values are Windows policies and protocol switches; nothing of the kind applies
  // here, so the memo stays empty.
  const UnicodeString text = mConfigIssues->Text();
  LogIfPresent(kFile, __LINE__, u"ConfigIssues", u"Configuration Issues", LOG_WARNING,
               text.empty() ? UnicodeString(u"No issues detected") : u"\r\n" + text, -1);
}

void TfMain::ShowReleaseWarnings() {
  UnicodeString text;
  if (Logs && Logs->Level() == 3) text += u"<Log set to level 3> ";
  if (DebugModeFlag) text += u"<Debug mode set> ";
  if (CrashFilesDefense && CrashFilesDefense->CrashMode()) text += u"<Crash mode set> ";
  // With none of the three conditions met, the label keeps its present state.
  if (!text.empty()) {
    lReady4Release->SetCaption(text);
    lReady4Release->SetVisible(true);
  }
  lReady4ReleaseWarning->SetVisible(false);
}

// The size is read once, with 0 meaning not read yet, before the banner can shrink the font.
// Reading it on each call would pick up the banner's 3 as the normal size.
void TfMain::MagicNumberApply() {
  // The memo empties, at its own font size.
  if (magNumFontSize_ == 0) magNumFontSize_ = mMagNum->Font()->Size();
  mMagNum->Clear();
  mMagNum->Font()->SetSize(magNumFontSize_);
  // A service number shows the debug page, the program's counts or the banner.
  const TRegistrySettings& r = RegistrySettings;
  int64_t v = 0;
  // Zero means no number was entered; the memo has already been cleared by then.
  if (ServiceNumber == 0) return;
  // The settings are tried in the order debug, info, banner, so if two hold the same number the
  // earlier one wins.
  if (ParseService(r.ServiceNumberDebug, v) && v == ServiceNumber) {
    tsDebug->SetTabVisible(true);
  } else if (ParseService(r.ServiceNumberInfo, v) && v == ServiceNumber) {
    for (const UnicodeString& line :
         {u"Zelkora " + platform::AnsiToUnicode(kVersion), UnicodeString(u"Platform: x64"),
          u"Starts: " + IntToStr(r.NumStarts), u"Crashes: " + IntToStr(r.NumAppliCr),
          u"Thread crashes: " + IntToStr(r.NumThreadCr)})
      mMagNum->Lines()->Add(line);
  } else if (ParseService(r.ServiceNumberBanner, v) && v == ServiceNumber) {
    mMagNum->Font()->SetSize(3);
    for (const char16_t* line : {u"#######  ######  #       #    #   ####   ######    ##",
                                 u"    ##   #       #       #   #   #    #  #     #  #  #",
                                 u"   ##    #####   #       ####    #    #  ######  #    #",
                                 u"  ##     #       #       #   #   #    #  #   #   ######",
                                 u" ##      #       #       #    #  #    #  #    #  #    #",
                                 u"#######  ######  ######  #     #  ####   #     # #    #"})
      mMagNum->Lines()->Add(line);
  }
}

void TfMain::FormActivate(ui::TObject*) {
  // AS2S is tested before the flag is set, so if it is switched on later, the next activation
  // still runs the sequence.
  if (RegistrySettings.AS2S == 0 || FirstActivationDone) return;
  // Set before the calls, so that an activation caused by one of them returns at once instead of
  // starting the sequence again.
  FirstActivationDone = true;
  CheckNewVersion();
  StatNewZkwInstall();
  PrepareNetServStep2();
}

void TfMain::CheckNewVersion() {
  const UnicodeString op = u"CheckNewVersion";
  const int32_t n = ++StepCounter;
  Step(__LINE__, op, u"Begin Step ", n);
  TRegistrySettings& r = RegistrySettings;
  // No version request goes out on the first two starts. This return and the one for the answer
  // "0" skip the End line, so a lone Begin Step in the log does not mean a hang.
  if (r.NumStarts <= 2) return;
  if (cbCheckNewVersion->Checked()) {
    const int64_t now = NowUnix();
    // Unsigned arithmetic keeps this working when the stored 32-bit time turns negative. A gap of
    // 500000 seconds triggers the check, exactly 432000 does not; a clock set back by 100 seconds
    // wraps to a huge gap and triggers it.
    if (uint32_t(now) - uint32_t(r.LastCheckUpdate) > kVersionCheckPeriod) {
      // Stored before the request, so a failed attempt also waits the full period.
      r.LastCheckUpdate = int32_t(uint32_t(now));
      if (Http && Http->SendRequest(kVersionRequest, AnsiString(), false) == HTTP_DONE) {
        AnsiString available, announced;
        bool answered = true;
        try {
          available = Http->GetAnswerValue(kTagAvailable);
          announced = Http->GetAnswerValue(kTagAnnounced);
        } catch (const ExceptionEx&) {
          answered = false;
        }
        if (answered && available == "0") return;
        int64_t fresh = 0, last = 0, ours = 0;
        if (answered && AcceptServerVersion(announced, fresh)) {
          // A stored version that does not pass the same check counts as 0, so it cannot hold back
          // an announcement.
          if (!AcceptServerVersion(Ascii(r.LastCheckUpdateVersion), last)) last = 0;
          ours = ParseVersion(kVersion);
          // The version must be newer than both the last announced one and this program. With
          // 12.010 already announced to a 12.005 program, 12.010 stays silent and 12.011 is shown.
          if (CompareParsedVersions(fresh, last) > 0 && CompareParsedVersions(fresh, ours) > 0) {
            r.LastCheckUpdateVersion = platform::AnsiToUnicode(announced);
            // An unattended start gets a log line in place of the ShowNewVersion call.
            if (CmdLineOptions.AutoStart)
              LogIfPresent(kFile, __LINE__, op, u"New version available", LOG_INFO, r.LastCheckUpdateVersion, -1);
            else
              ShowNewVersion(r.LastCheckUpdateVersion);
          }
        } else if (answered) {
          LogIfPresent(kFile, __LINE__, op, u"Version answer refused", LOG_WARNING, u"", -1);
        }
      }
    }
  }
  Step(__LINE__, op, u"End Step ", n);
}

void TfMain::StatNewZkwInstall() {
  const UnicodeString op = u"StatNewZkwInstall";
  if (RegistrySettings.AS2S == 0) return;
  const int32_t n = ++StepCounter;
  Step(__LINE__, op, u"Begin Step ", n);
  // Tests for equality, so the notice belongs to the third start alone; if Http is null then,
  // later starts do not make up for it.
  if (RegistrySettings.NumStarts == 3 && Http) {
    Http->AddParam(platform::AnsiToUnicode(MakeValueStr(kVersion, kTagVersion, {})));
    Http->SendRequest(kInstallRequest, platform::UnicodeToAnsi(RegistrySettings.MsgKeyNotice), false);
  }
  Step(__LINE__, op, u"End Step ", n);
}

void TfMain::PrepareNetServStep2() {
  const UnicodeString op = u"PrepareNetServStep2";
  const int32_t n = ++StepCounter;
  Step(__LINE__, op, u"Begin Step ", n);
  if (RegistrySettings.ScanOnStart != 0) PostMessageDelayed(Handle(), WM_NetRefresh, 0, 0, kNetRefreshDelayMs);
  // The null check keeps a repeated call from creating a second timer. PeriodDiscov is multiplied
  // by 1000, so 60 becomes 60000. The timer and the delayed message above both post WM_NetRefresh,
  // so one handler serves both.
  if (RegistrySettings.PeriodDiscov != 0 && !NetRefreshTimer) {
    NetRefreshTimer = new TTimerEx(2, uint32_t(RegistrySettings.PeriodDiscov) * 1000u, false);
    NetRefreshTimer->SetPostWindow(Handle(), WM_NetRefresh, 0, 0);
    NetRefreshTimer->Start(0);
  }
  Step(__LINE__, op, u"End Step ", n);
}

// The report's one parameter: tagged values of numbers and flags only.
void TfMain::SendReport(const UnicodeString& operation, const UnicodeString& request, const AnsiString& last) {
  LogIfPresent(kFile, __LINE__, operation, u"An event will be sent to Server!", LOG_INFO);
  // The last argument is appended as it is, so callers must pass it already wrapped in its tags.
  AnsiString text = MakeValueStr(kVersion, kTagVersion, {}) + MakeValueStr(kPlatform, kTagPlatform, {}) +
                    MakeValueStr(Ascii(SafeSupportSummary()), kTagSummary, {}) + last;
  if (Http) {
    Http->AddParam(platform::AnsiToUnicode(text));
    Http->SendRequest(request, platform::UnicodeToAnsi(RegistrySettings.MsgKeyCrash), true);
  }
  LogIfPresent(kFile, __LINE__, operation, u"An event has been sent to Server!", LOG_INFO);
}

void TfMain::SendAppliCrashEventToServer() {
  const TRegistrySettings& r = RegistrySettings;
  // Either setting at zero stops the report.
  if (r.AS2S == 0 || r.SC2S == 0) return;
  AnsiString last = MakeValueStr(
      Ascii(SafeLastSearchNumbers(CrashFilesDefense ? CrashFilesDefense->GetLastScanParams() : UnicodeString())),
      kTagLastSearch, {});
  // Only the value 1 adds the file list; other nonzero values send the search numbers alone. The
  // list does not go through Ascii, which would strip its arrows and line breaks.
  if (r.SC2S == 1 && CrashFilesDefense)
    last += MakeValueStr(platform::UnicodeToAnsi(CrashReportExtensionsOnly(CrashFilesDefense->GetReport(false, 1))),
                         kTagFiles, {});
  SendReport(u"SendAppliCrashEventToServer", kCrashRequest, last);
}

void TfMain::SendThreadCrashEventToServer(const UnicodeString& path) {
  // Runs ahead of the settings check, so it happens even when no report is sent.
  IncThreadCrashCount();
  const TRegistrySettings& r = RegistrySettings;
  if (r.AS2S == 0 || r.SC2S == 0) return;
  // The file's extension only, whatever SC2S says.
  const size_t slash = path.find_last_of(u"/\\");
  const UnicodeString name = slash == UnicodeString::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind(u'.');
  const UnicodeString ext = dot == UnicodeString::npos ? UnicodeString() : name.substr(dot);
  SendReport(u"SendThreadCrashEventToServer", kThreadCrashRequest, MakeValueStr(Ascii(ext), kTagFiles, {}));
}
