#include <cstdint>
#include <limits>

#include "foundation/Lang.h"
#include "foundation/LibGenFiles.h"
#include "foundation/Logs.h"
#include "foundation/MsgDlg.h"
#include "foundation/ProgramFolders.h"
#include "mainwindow/Main.h"
#include "mainwindow/Profiles.h"
#include "mainwindow/MainScan.h"
#include "places/NetworkDiscovery.h"
#include "places/NetworkServers.h"
#include "platform/instance.h"
#include "platform/process_end.h"
#include "platform/time.h"
#include "startup/CmdLine.h"
#include "settings/RegistrySettings.h"

namespace {

const UnicodeString kFile = u"MainClose.cpp";
constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();

// A number field of the purge; an empty or unreadable field gives the default with a warning.
int64_t PurgeField(const ui::TEdit* edit, int64_t def, const char16_t* what) {
  int64_t v = 0;
  const UnicodeString text = edit ? edit->Text() : UnicodeString();
  if (!text.empty() && TryStrToInt64(text, v) && v >= 0) return v;
  LogIfPresent(kFile, __LINE__, u"PurgeFilesInCache", UnicodeString(what) + u" empty or invalid, default used",
               LOG_WARNING, text + u" -> " + IntToStr(def));
  return def;
}

}  // namespace

void TfMain::FormCloseQuery(ui::TObject*, bool& canClose) {
  // Unattended runs and termination requests have nobody to answer.
  const bool unattended = !CmdLineOptions.Profile.empty() || platform::TerminationRequested();
  const int32_t open = OpenSearchCount();
  if (!unattended && open > 0 && cbConfimationQuitWhenResults->Checked()) {
    const UnicodeString text = StringReplaceAll(LangText(10121), u"%0%", u"Zelkora");
    canClose = ShowMsgDlg(text, MSG_QUESTION, 4) == ui::mrYes;
  }
  CloseAnswer = canClose;
  if (NetworkDiscovery) NetworkDiscovery->AbortScan();
  LogIfPresent(kFile, __LINE__, u"FormCloseQuery", u"ZKW closing", LOG_INFO);
}

void TfMain::FormClose(ui::TObject*, ui::TCloseAction&) {
  // Before the message loop ends: the exit code is read then, the window is freed later.
  if (IsUnattendedStart() && !CmdLineOptions.ProfileFailed && !UnattendedOutcome.SearchEnded)
    UnattendedFailure(u"The program was closed before the search ended.");
  platform::BeginProcessCloseDown();
  CloseAllSearches();
  RegistrySave();
  RememberSession();
  PurgeFilesInCache();
}

void TfMain::RememberSession() {
  // A person's close keeps the current profile with the mode and the ticked places, so the next
  // start shows them again; a run driven by the command line changes no profile.
  if (!CmdLineOptions.Profile.empty()) return;
  const UnicodeString current = GetCheckedProfileName();
  if (current.empty()) return;
  SaveProfile(current);
  WriteProfileLoadDirs(current, true);
  SetDefaultProfile(current);
}

void TfMain::PurgeFilesInCache() {
  LogIfPresent(kFile, __LINE__, u"PurgeFilesInCache", u"Begin", LOG_INIT);
  const int64_t size = PurgeField(leAutoPurgeCacheFileSize, 100, u"Size");
  int unit = cbAutoPurgeCacheFileSize->ItemIndex();
  if (unit < 0 || unit > 3) unit = 1;
  const double bytes = double(size) * double(uint64_t(1) << (10 * unit));
  const int64_t sizeLimit = bytes >= 9.2e18 ? kNoLimit : int64_t(bytes);
  // The age field counts hours.
  const int64_t hours = PurgeField(leAutoPurgeCacheFileDays, 30, u"Hours");
  int64_t ageLimit = 0;
  if (hours != 0) {
    const uint64_t now = platform::FileTimeToUInt64(platform::GetSystemTimeAsFileTime());
    const uint64_t span = uint64_t(hours) * 3600u * 10000000u;
    ageLimit = span >= now ? 1 : int64_t(now - span);
  }
  struct Row {
    const char16_t* folder;
    int64_t size;
    bool onlyWithAge;
  };
  const Row rows[] = {{u"THUMB/Image", sizeLimit, false},
                      {u"THUMB/Audio", sizeLimit, false},
                      {u"ZIP", kNoLimit, true},
                      {u"WPD", kNoLimit, true},
                      {u"Player", int64_t(RegistrySettings.IPCS), false}};
  for (const Row& r : rows) {
    if (r.onlyWithAge && hours == 0) continue;
    // A missing folder is skipped by the walk itself.
    DeleteFilesFromDir(GetCacheDir(r.folder), r.size, ageLimit, false, true, true);
  }
  LogIfPresent(kFile, __LINE__, u"PurgeFilesInCache", u"End", LOG_INIT);
}
