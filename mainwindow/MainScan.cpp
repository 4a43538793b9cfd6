/*
 * Runs searches for the main window, from reading the controls to the clean-up after the last
 * search. StartScanRequest (by hand) and CmdLineAutoStart (command line) lead to StartScan, which
 * fills the criteria and parameters and starts a preparation. Its result and the later status
 * changes come back as window messages through HandleScanMessage, where OnPrepareDone hands the
 * search over and OnScanChangeStatus leads on to OnScanEnded. CreateScanList has to run first, and
 * DestroyScanList takes its objects down again. Messages carry raw pointers, so their handlers
 * look each one up in ScanList before using it. Unattended runs report to the log and stderr and
 * share UnattendedOutcome.
 */
#include "mainwindow/MainScan.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "foundation/Lang.h"
#include "foundation/LibGenFiles.h"
#include "foundation/LibGenPaths.h"
#include "foundation/LogSupport.h"
#include "foundation/Logs.h"
#include "foundation/MemLeak.h"
#include "foundation/MsgDlg.h"
#include "foundation/ProgramFolders.h"
#include "foundation/Sound.h"
#include "foundation/StringPool.h"
#include "foundation/SysInfo.h"
#include "foundation/TimerEx.h"
#include "mainwindow/DBLiteCache.h"
#include "mainwindow/Main.h"
#include "mainwindow/PrepareWindow.h"
#include "mainwindow/ScanRefs.h"
#include "mainwindow/SensibilitySlider.h"
#include "mainwindow/SleepMode.h"
#include "mainwindow/TaskbarProgress.h"
#include "places/DiskView.h"
#include "places/TreeEx.h"
#include "platform/exception.h"
#include "platform/power.h"
#include "pools/ScanFileX.h"
#include "results/ExifStringGrid.h"
#include "results/ScanGrid.h"
#include "results/ScanGridFactory.h"
#include "scan/GroupPool.h"
#include "scan/Scan.h"
#include "scan/ScanList.h"
#include "startup/CmdLine.h"
#include "startup/CrashFiles.h"
#include "startup/InitExe.h"
#include "settings/RegistrySettings.h"
#include "startup/FormZezer.h"
#include "ui/ComCtrls.h"

// Shared result of an unattended run. ExitCode and Reason keep the first failure, and SearchEnded
// tells DestroyScanList that closing the window is no early end.
sUnattendedOutcome UnattendedOutcome;

namespace {

const UnicodeString kFile = u"MainScan.cpp";
// Upper size limit used when the size filter is off, or when the slow-file maximum in the registry
// settings is 0.
constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();
constexpr uint32_t kStartDebounceMs = 1500;
constexpr uint32_t kKeepAwakePaceMs = 20000;

void Log(int32_t line, const UnicodeString& operation, const UnicodeString& description, int32_t level,
         const UnicodeString& dump = {}) {
  LogIfPresent(kFile, line, operation, description, level, dump, -1);
}

// The whole text as a decimal number, else the run-time library's conversion error.
int64_t StrToInt64Strict(const UnicodeString& text) {
  int64_t v = 0;
  // StartScan catches this exception and gives up the start, so a field such as "12a" is reported
  // instead of being read as 12 or 0.
  if (!TryStrToInt64(text, v)) throw platform::Exception(u"'" + text + u"' is not a valid integer value");
  return v;
}

// Gives 0 for a filter that is off, 1 for one that is on and -1 for one that is on and inverted. A
// ticked inversion box has no effect while the switch is off.
int8_t Direction(const ui::TToggleSwitch* on, const ui::TCheckBox* inverted) {
  if (!on->IsOn()) return 0;
  return inverted->Checked() ? -1 : 1;
}

// A box that is ticked but greyed out counts as unticked, so its criterion stays off.
bool CheckedEnabled(const ui::TCheckBox* c) { return c->Checked() && c->Enabled(); }

// The value -1 means the criterion is off, because 0 is a position the control may really have.
// StartScan compares with -1 later for the same reason.
int32_t UpDownIf(bool on, const ui::TUpDown* ud) { return on ? ud->Position() : -1; }

// value x 2^(10 x unit index), in floating point, truncated (saturating at the largest value).
int64_t SizeOf(const UnicodeString& text, int32_t unitIndex) {
  const int64_t v = StrToInt64Strict(text);
  // The clamp turns -1, a list with nothing selected, into index 0. So "5" gives 5 with no unit
  // selected, and 5 x 2^20 = 5242880 with index 2.
  return SizeWithUnit(v, std::clamp(unitIndex, 0, 3));
}

// A hook, when set, answers in place of the real keyboard.
bool KeyHeld(uint16_t vk) {
  return MainWindowHooks.KeyDown ? MainWindowHooks.KeyDown(vk) : ui::IsVirtualKeyDown(vk);
}

}  // namespace

// Both parts are needed: a profile without the automatic start is an ordinary session, with
// dialogs. The methods below use this test to choose between a dialog and stderr.
bool IsUnattendedStart() { return !CmdLineOptions.Profile.empty() && CmdLineOptions.AutoStart; }

// Only the first failure sets the exit code and goes to stderr, as it is the nearest to the cause.
// Later ones, such as a closed window after an aborted search, are just logged.
void UnattendedFailure(const UnicodeString& reason) {
  Log(__LINE__, u"Unattended", u"Unattended run failed", LOG_ERROR, reason);
  if (UnattendedOutcome.ExitCode != 0) return;
  UnattendedOutcome.ExitCode = 1;
  UnattendedOutcome.Reason = reason;
  std::fprintf(stderr, "zelkora: %s\n", platform::ToUtf8(platform::OneLineText(reason)).c_str());
  // Flushed at once, because a close of the program often follows.
  std::fflush(stderr);
}

// Unlike UnattendedFailure this leaves the exit code alone, so a run with notices can still end as
// a success.
void UnattendedNotice(const UnicodeString& text) {
  Log(__LINE__, u"Unattended", u"Unattended run notice", LOG_WARNING, text);
  std::fprintf(stderr, "zelkora: %s\n", platform::ToUtf8(platform::OneLineText(text)).c_str());
  std::fflush(stderr);
}

// ---- the host

platform::HWND TMainScanHost::MainWindow() { return form_.Handle(); }
// The host's getters read the controls at the moment of the call and keep no copy, so a setting
// changed during a search counts from the next call on.
bool TMainScanHost::ShowHint() { return form_.cbShowHint->Checked(); }
bool TMainScanHost::AutoHideEmptyGroups() { return form_.cbAutoHideEmptyGroups->Checked(); }
void TMainScanHost::OnScanStarted(TScan* search) { form_.OnScanStarted(search); }
TCmdLineOptions& TMainScanHost::CommandLine() { return CmdLineOptions; }
void TMainScanHost::SendThreadCrashEventToServer(const UnicodeString& path) {
  // The crash guard has the file already; the count and the report are the window's.
  Log(__LINE__, u"SendThreadCrashEventToServer", u"Thread crash", LOG_WARNING, path);
  form_.SendThreadCrashEventToServer(path);
}
bool TMainScanHost::ShowExif() { return form_.cbShowExif->Checked(); }
// With nothing selected ItemIndex is -1, which becomes format 0.
int32_t TMainScanHost::DateFormatIndex() { return std::max(0, form_.cbDateFormat->ItemIndex()); }
UnicodeString TMainScanHost::CsvSeparator() { return form_.leCsvSeparator->Text(); }
// Falls back to 2 when the reference controls are not created yet or hold no track bar of that
// name.
int32_t TMainScanHost::CellSizeReference() {
  auto* t = form_.ScanRefs ? dynamic_cast<ui::TTrackBar*>(form_.ScanRefs->FindComponent(u"tbCellsSizeRef")) : nullptr;
  return t ? t->Position() : 2;
}
// The argument is ignored and force is passed instead, so that a call from a collection thread
// skips the check box.
void TMainScanHost::KeepAwakeTick(bool) { form_.KeepAwakeTick(true); }
UnicodeString TMainScanHost::SelectionOpenMaxFiles() { return form_.leSelectionOpenMaxFiles->Text(); }

bool TMainScanHost::IsMaximized() { return form_.WindowState() == ui::wsMaximized; }
bool TMainScanHost::IsNormal() { return form_.WindowState() == ui::wsNormal; }
bool TMainScanHost::HasSizeableBorder() { return form_.BorderStyle() == ui::bsSizeable; }
void TMainScanHost::SetSizeableBorder(bool sizeable) { form_.SetBorderStyle(sizeable ? ui::bsSizeable : ui::bsNone); }
void TMainScanHost::SetMaximized(bool maximized) { form_.SetWindowState(maximized ? ui::wsMaximized : ui::wsNormal); }
void TMainScanHost::SetRibbonVisible(bool visible) {
  if (form_.pRibbon) form_.pRibbon->SetVisible(visible);
}
bool TMainScanHost::RibbonVisibleChecked() { return form_.cbRibbonVisible->Checked(); }
TDeviceList* TMainScanHost::Devices() { return DeviceList; }
// Outside an unattended run neither this nor EndActionNote does anything. In one, this sets the
// exit code and the note does not.
void TMainScanHost::EndActionFailed(const UnicodeString& reason) {
  if (IsUnattendedStart()) UnattendedFailure(reason);
}
void TMainScanHost::EndActionNote(const UnicodeString& text) {
  if (IsUnattendedStart()) UnattendedNotice(text);
}

UnicodeString TMainScanHost::StorageFolder() { return form_.eTrash->Text(); }

// Walks up from the field through its parents and takes the nearest tab sheet. The result is empty
// if there is none.
UnicodeString TMainScanHost::StorageFolderTabCaption() {
  // The settings page that holds the field, wherever the layout puts it, without the blanks
  // its tab is drawn with.
  for (ui::TWinControl* p = form_.eTrash->Parent(); p; p = p->Parent())
    if (auto* sheet = dynamic_cast<ui::TTabSheet*>(p)) return Trim(sheet->Caption());
  return {};
}

// Maps a control name to its confirmation list. The comparison is exact, and a name outside the
// table gives null, which the caller has to expect.
ui::TComboBox* TMainScanHost::RememberCombo(const UnicodeString& name) {
  const std::pair<const char16_t*, ui::TComboBox*> combos[] = {
      {u"cbConfirmRemoveDupl", form_.cbConfirmRemoveDupl},
      {u"cbConfirmRemoveSystemFiles", form_.cbConfirmRemoveSystemFiles},
      {u"cbConfirmRemoveAllDupl", form_.cbConfirmRemoveAllDupl},
      {u"cbConfirmMove2StorageFolder", form_.cbConfirmMove2StorageFolder},
      {u"cbConfirmMasterFileReplacement", form_.cbConfirmMasterFileReplacement},
  };
  for (const auto& [n, combo] : combos)
    if (name == n) return combo;
  return nullptr;
}

bool TMainScanHost::IgnoreReadOnly() { return form_.cbIgnoreReadOnly->Checked(); }
bool TMainScanHost::AlsoDeleteEmptySystemDirs() { return form_.cbAlsoDeleteEmptySystemDirs->Checked(); }
bool TMainScanHost::ShowCellHint() { return form_.cbShowCellHint->Checked(); }
TCrashFilesDefense* TMainScanHost::CrashGuard() { return CrashFilesDefense; }

// ---- the grids

IScanResults* TMainGridFactory::CreateResultsGrid(TScan* search, ui::TWinControl* parent, ui::TComponent* templates) {
  // The factory is a temporary that lives for this one call; the grid it makes goes on without it.
  // If the result is null or of another class, the cast gives null and no name is set.
  IScanResults* results = TScanGridFactory().CreateResultsGrid(search, parent, templates);
  if (auto* grid = dynamic_cast<TScanDrawGrid*>(results)) grid->SetName(u"dgScan");
  return results;
}

ui::TWinControl* TMainGridFactory::CreateExifGrid(TScan* search, ui::TWinControl* parent, ui::TComponent* templates) {
  ui::TWinControl* grid = TScanGridFactory().CreateExifGrid(search, parent, templates);
  if (grid) grid->SetName(u"sgExif");
  return grid;
}

ui::TPopupMenu* TMainGridFactory::GridMenu(IScanResults* grid) { return TScanGridFactory().GridMenu(grid); }

// ---- the places

void TMainPreparationPlaces::GetCheckedPaths(std::vector<UnicodeString>& paths) {
  // The places are collected in a local vector, which is why their paths can be moved out instead
  // of copied.
  std::vector<TCheckedPlace> places;
  GetCheckedPlaces(places);
  paths.clear();
  for (TCheckedPlace& p : places) paths.push_back(std::move(p.Path));
}

// The output is cleared first, so without a disk view or a tree the caller gets an empty list and
// not its old contents.
void TMainPreparationPlaces::GetCheckedPlaces(std::vector<TCheckedPlace>& places) {
  places.clear();
  if (DiskView && DiskView->Tree()) DiskView->Tree()->GetCheckedPaths(places);
}

void TMainPreparationPlaces::GetFileLists(std::vector<UnicodeString>& searchFiles,
                                          std::vector<UnicodeString>& compareFiles) {
  // Both lists are emptied before the early return, for the same reason as in GetCheckedPlaces.
  searchFiles.clear();
  compareFiles.clear();
  if (!DiskView) return;
  searchFiles = DiskView->SearchFiles();
  compareFiles = DiskView->CompareFiles();
}

// "DEVICE" is the object id that Windows Portable Devices uses for the device itself. It is
// returned for the device node and also when the place is not in the tree or its node carries no
// id.
UnicodeString TMainPreparationPlaces::GetWpdObjectId(const UnicodeString& place) {
  TTreeEx* tree = DiskView ? DiskView->Tree() : nullptr;
  const TTreeExNode* node = tree ? tree->FindNodeByPath(place, tree->RootNodeOfPath(place)) : nullptr;
  if (!node || node->Kind() == dkPortableDevice || node->ExtraText().empty()) return u"DEVICE";
  return node->ExtraText();
}

// ---- the form

void TfMain::CreateScanList() {
  // These three objects are made before the list, which keeps plain pointers to the host and the
  // grid factory. The form owns them, so they have to outlive ScanList.
  ScanHost = std::make_unique<TMainScanHost>(*this);
  GridFactory = std::make_unique<TMainGridFactory>();
  PreparationPlaces = std::make_unique<TMainPreparationPlaces>();
  // Reference controls that already exist are kept, so settings read from them are not reset.
  if (!ScanRefs) ScanRefs = CreateScanRefs(tsScanResult);
  ScanList = std::make_unique<TScanList>(pScanResultRight, pScanResultTabs);
  ScanList->Host = ScanHost.get();
  ScanList->PoolFactory = ScanPoolFactory();
  ScanList->Templates = ScanRefs;
  ScanList->GridFactory = GridFactory.get();
  // A missing form leaves both image lists null, and the list has to work without icons then.
  ScanList->PopupMenuImages = fFormZezer ? fFormZezer->ilPopupMenuGrid : nullptr;
  ScanList->CellHintImages = fFormZezer ? fFormZezer->ilCellHint : nullptr;
  ScanList->MainPages = pcMain;
  ScanList->ResultsPage = tsScanResult;
  ScanList->ConfigPage = tsScanConfig;
  // Closed searches were their own; a search still preparing is closed with its window.
  ScanList->FreePreparation = [](TfPrepareGroopPool* p) { delete p; };
}

// A failed profile is left out of the test below, because PrepareProfile has reported it already
// and no search was started.
void TfMain::DestroyScanList() {
  // An unattended run closed (by a signal or by hand) before its search came to its end.
  if (IsUnattendedStart() && !CmdLineOptions.ProfileFailed && !UnattendedOutcome.SearchEnded)
    UnattendedFailure(u"The program was closed before the search ended.");
  // The searches are closed while the host, the grid factory and the places still exist, then the
  // objects go in the reverse order of their creation. Resetting the host earlier would leave the
  // list with a dangling pointer.
  if (ScanList) ScanList->CloseAll();
  ScanList.reset();
  PreparationPlaces.reset();
  GridFactory.reset();
  ScanHost.reset();
  // Done here as well as in OnScanEnded, since a search cut off by the closing window may never
  // get there.
  platform::ReleaseKeepAwake();
}

// A hook, when set, decides the answer alone. Without a list there are no open searches, so the
// result is 0.
int32_t TfMain::OpenSearchCount() const {
  if (MainWindowHooks.OpenSearchCount) return MainWindowHooks.OpenSearchCount();
  return ScanList ? ScanList->GetScanCount(true) : 0;
}

void TfMain::CloseAllSearches() {
  if (MainWindowHooks.CloseAllSearches) return MainWindowHooks.CloseAllSearches();
  if (ScanList) ScanList->CloseAll();
}

// Appends the sources of each open search in list order. Duplicates stay: two searches of the same
// folder give it twice.
std::vector<UnicodeString> TfMain::OpenSearchPlaces() const {
  if (MainWindowHooks.OpenSearchPlaces) return MainWindowHooks.OpenSearchPlaces();
  std::vector<UnicodeString> places;
  if (!ScanList) return places;
  for (int32_t i = 0; i < ScanList->GetScanCount(true); ++i)
    if (TScan* s = ScanList->GetScan(i)) places.insert(places.end(), s->Sources.begin(), s->Sources.end());
  return places;
}

// The 32-bit millisecond count wraps after about 49.7 days, so an age is best taken as an unsigned
// difference and not by comparing two counts.
uint32_t TfMain::NowTick() const {
  return MainWindowHooks.TickCount ? MainWindowHooks.TickCount() : platform::GetTickCount();
}

void TfMain::StartScanRequest(int32_t threads) {
  // A press with Ctrl or Alt held starts nothing.
  if (KeyHeld(ui::VK_CONTROL) || KeyHeld(ui::VK_MENU)) return;
  // A press within 1.5 s of the last one is ignored, unless Escape is held.
  const uint32_t now = NowTick();
  // The unsigned subtraction stays right across a wrap: with a last press at 4294967040 and now at
  // 256, the difference is 512 ms and the press is ignored.
  if (!KeyHeld(ui::VK_ESCAPE) && uint32_t(now - LastStartTick) < kStartDebounceMs) return;
  // Set before the database test, so a press turned away there also opens a new 1.5 s window. An
  // ignored press does not come this far and does not extend the window.
  LastStartTick = now;
  // Not before the cache database is ready.
  if (VerifyDbLiteReady(false)) StartScan(threads, false);
}

// Works in three stages: the try block reads the controls and may give up, then the parameters are
// adjusted and logged, then the preparation is built and started. A threads value of 0 leaves the
// number to the settings.
void TfMain::StartScan(int32_t threads, bool commandLine) {
  // The id this search would get. It is worked out ahead because the error entry needs it even
  // when ScanCounter was not moved.
  const int32_t attemptedId = ScanCounter + 1;
  sCriteria c;
  sScanParams p;
  try {
    // The cache and temporary folders; the taskbar back at 0.
    CreateAllCacheDirectories();
    ForceDirs(GetTempDir());
    TaskbarProgress(0);
    // The criteria, from the controls.
    c.SetAllOff();
    c.Mode = GetScanMode();
    // Turns the slider round: position 1 gives 5 and position 5 gives 1. Without a slider, 3 gives
    // 3.
    c.Sensibility = 6 - (SensibilitySlider ? SensibilitySlider->Position() : 3);
    // Each of these four fields is the up-down position, or -1 if its box is unticked or disabled.
    c.SameFilename = UpDownIf(CheckedEnabled(cbFileName), udFileName);
    c.SameExtension = UpDownIf(CheckedEnabled(cbFileExt), udFileExt);
    c.SamePath = UpDownIf(CheckedEnabled(cbFilePath), udFilePath);
    c.SameDay = UpDownIf(CheckedEnabled(cbFileDay), udFileDay);
    if (CheckedEnabled(cbFileDateTime)) {
      const int32_t i = cmbFileDateTime->ItemIndex();
      // The list index is added to the first unit, so the entries of the list must stand in the
      // same order as the unit constants from cuMilliseconds on. An index outside 0 to 3 stores
      // zeros.
      if (i >= 0 && i <= 3) SetDateTimeCriterion(c.SameDateTime, udFileDateTime->Position(), cuMilliseconds + i);
      else c.SameDateTime = {0, 0, 0, 0};
    }
    if (CheckedEnabled(cbFileSize)) {
      // A table instead of an addition, as the order of the list is fixed here: index 0 is percent
      // and index 3 megabytes. Changing the list's entries means changing this table too.
      static const int32_t units[] = {cuPercent, cuBytes, cuKilobytes, cuMegabytes};
      const int32_t i = cmbFileSize->ItemIndex();
      if (i >= 0 && i <= 3) SetSizeCriterion(c.SameSize, udFileSize->Position(), units[i]);
      else c.SameSize = {0, 0, 0, 0};
    }
    c.SameContent = CheckedEnabled(cbAllFilesCRC);
    // The image fields below are filled whether or not this is on. Code that reads them has to
    // test Images first, as the mode 2 step further down does. Videos and Audios work the same
    // way.
    c.Images = sbImages->Down() && lImages->Enabled();
    // An unticked box leaves the value as SetAllOff set it. A ticked box with no unit selected
    // stores zeros, index 0 means percent and index 1 pixels.
    const auto dimension = [](sCriterionValue& v, const ui::TCheckBox* cb, const ui::TUpDown* ud,
                              const ui::TComboBox* unit) {
      if (!cb->Checked()) return;
      v = {0, 0, 0, 0};
      const int32_t i = unit->ItemIndex();
      if (i == 0) SetPlainCriterion(v, ud->Position(), cuPercent);
      else if (i == 1) SetPlainCriterion(v, ud->Position(), cuPixels);
    };
    // Same pattern as dimension, with five units: a position of 10 with index 2 means 10 seconds,
    // and with index 0 it means 10 percent.
    const auto duration = [](sCriterionValue& v, const ui::TCheckBox* cb, const ui::TUpDown* ud,
                             const ui::TComboBox* unit) {
      if (!cb->Checked()) return;
      static const int32_t units[] = {cuPercent, cuMilliseconds, cuSeconds, cuMinutes, cuHours};
      const int32_t i = unit->ItemIndex();
      if (i >= 0 && i <= 4) SetDurationCriterion(v, ud->Position(), units[i]);
      else v = {0, 0, 0, 0};
    };
    if (cbImageProportion->Checked()) SetPlainCriterion(c.ImageSameProportion, udImageProportion->Position(), cuPercent);
    dimension(c.ImageSameDimension, cbImageDimension, udImageDimension, cmbImageDimension);
    c.ImageIncludeRotSym = cbImageRotSym->Checked();
    c.ImageIncludeNegative = cbImageNegative->Checked();
    // The index in the list is itself the criterion, and -1 means it is off. A ticked box with
    // nothing selected also gives -1.
    c.ImageSameOrientation = cbImageOrientation->Checked() ? cmbImageOrientation->ItemIndex() : -1;
    c.ImageSameDeviceName = UpDownIf(cbImageMetadataDeviceName->Checked(), udImageMetadataDeviceName);
    c.ImageSameDay = UpDownIf(cbImageMetadataDay->Checked(), udImageMetadataDay);
    if (cbImageMetadataDateTime->Checked()) {
      const int32_t i = cmbImageMetadataDateTime->ItemIndex();
      // As with the file date, the list has to follow the order of the constants, here from
      // cuSeconds on with three entries.
      if (i >= 0 && i <= 2) SetPeriodCriterion(c.ImageSamePeriod, udImageMetadataDateTime->Position(), cuSeconds + i);
      else c.ImageSamePeriod = {0, 0, 0, 0};
    }
    if (cbImageMetadataGPS->Checked()) {
      const int32_t i = cmbImageMetadataGPS->ItemIndex();
      // Two units are accepted, cuMetres and the constant that follows it.
      if (i == 0 || i == 1) SetGpsCriterion(c.ImageSamePositionGPS, udImageMetadataGPS->Position(), cuMetres + i);
      else c.ImageSamePositionGPS = {0, 0, 0, 0};
    }
    c.Videos = sbVideos->Down() && lVideos->Enabled();
    if (cbVideoProportion->Checked()) SetPlainCriterion(c.VideoSameProportion, udVideoProportion->Position(), cuPercent);
    dimension(c.VideoSameDimension, cbVideoDimension, udVideoDimension, cmbVideoDimension);
    c.VideoSameFps = UpDownIf(cbVideoFPS->Checked(), udVideoFPS);
    c.VideoSameBitrate = UpDownIf(cbVideoBitrate->Checked(), udVideoBitrate);
    c.VideoSameCodec = cbVideoCodec->Checked();
    duration(c.VideoSameDuration, cbVideoDuration, udVideoDuration, cmbVideoDuration);
    c.VideoSameOrientation = cbVideoOrientation->Checked() ? cmbVideoOrientation->ItemIndex() : -1;
    c.Audios = sbAudios->Down() && sbAudios->Enabled();
    c.AudioSameSamplingRate = UpDownIf(cbAudioSampleRate->Checked(), udAudioSampleRate);
    c.AudioSameBitrate = UpDownIf(cbAudioBitrate->Checked(), udAudioBitrate);
    duration(c.AudioSameDuration, cbAudioDuration, udAudioDuration, cmbAudioDuration);
    c.AudioSameCodec = cbAudioCodec->Checked();
    c.AudioSameYear = UpDownIf(cbAudioMetadataYear->Checked(), udAudioMetadataYear);
    c.AudioSameTitle = UpDownIf(cbAudioMetadataTitle->Checked(), udAudioMetadataTitle);
    c.AudioSameAlbum = UpDownIf(cbAudioMetadataAlbum->Checked(), udAudioMetadataAlbum);
    c.AudioSameArtist = UpDownIf(cbAudioMetadataArtist->Checked(), udAudioMetadataArtist);
    c.AudioSameGenre = UpDownIf(cbAudioMetadataGenre->Checked(), udAudioMetadataGenre);
    c.AudioSameComment = UpDownIf(cbAudioMetadataComment->Checked(), udAudioMetadataComment);
    // Comes after the last assignment to the criteria, so a new criterion has to be read above
    // this line.
    c.CalculateConstants();

    // The parameters, the numbers first: a field that is no number starts nothing and uses no id.
    p.ImageMargin100Value = int32_t(StrToInt64Strict(leImageMargin100Value->Text()));
    // The sizes are converted before the switch of the size filter is looked at, so text that is
    // no number stops the start even with that filter off. The values are used further down, only
    // when it is on.
    const int64_t sizeMin = SizeOf(lFileSizeMin->Text(), cbFileSizeMinUnit->ItemIndex());
    const int64_t sizeMax = SizeOf(lFileSizeMax->Text(), cbFileSizeMaxUnit->ItemIndex());
    p.ArchivesSizeMax = SizeOf(leArchivesSizeMax->Text(), cbArchivesSizeMax->ItemIndex());
    p.ArchivesFileSizeMax = SizeOf(leArchivesFileSizeMax->Text(), cbArchivesFileSizeMax->ItemIndex());
    p.FilterFileDateMode = Direction(tsMinMaxFileDate, cbMinMaxFileDateInv);
    if (tsMinMaxFileDate->IsOn()) {
      // The date fields are read in the layout chosen for display, and nothing selected counts as
      // layout 0.
      const int layout = std::max(0, cbDateFormat->ItemIndex());
      p.DateFrom.SetRaw(TDate16::Parse(leDateFrom->Text(), layout));
      p.DateTo.SetRaw(TDate16::Parse(leDateTo->Text(), layout));
    } else {
      // With the filter off the range is set wide, from 1 January 1970 to 31 December 2097, so the
      // dates hold defined values. FilterFileDateMode is 0 in this case.
      p.DateFrom.Set(1970, 1, 1);
      p.DateTo.Set(2097, 12, 31);
    }

    // The counter moves here and nowhere earlier in the method. With ScanCounter at 4, a start
    // that fails on a number is logged as 5, and the next good start is still 5.
    p.SearchId = ++ScanCounter;
    const uint32_t processors =
        MainWindowHooks.ProcessorCount ? MainWindowHooks.ProcessorCount() : GetLogicalProcessorCount();
    // The first match wins: debug mode forces one thread, then comes the caller's number, then the
    // list, whose index is the thread count itself, and last the number of logical processors.
    // With threads at 0 and list index 4 the result is 4.
    if (DebugModeFlag || cbDebugMode->Checked()) p.NumMaxThread = 1;
    else if (threads != 0) p.NumMaxThread = threads;
    else if (cbMaxThreads->ItemIndex() > 0) p.NumMaxThread = cbMaxThreads->ItemIndex();
    else p.NumMaxThread = int32_t(processors);
    p.IdentifySubGroupsSameContentFileX = cbIdentifySubGroupsSameContentFileX->Checked();
    p.IdentifySubGroupsSameContentImage = cbIdentifySubGroupsSameContentImage->Checked();
    p.IdentifySubGroupsSameContentVideo = cbIdentifySubGroupsSameContentVideo->Checked();
    p.IdentifySubGroupsSameContentAudio = cbIdentifySubGroupsSameContentAudio->Checked();
    p.CompareDurationVideo = cbCompareDurationVideo->Checked();
    p.CompareDurationAudio = cbCompareDurationAudio->Checked();
    // A file list counts only if its node exists, is enabled, has check state 1 and the list has
    // entries. Ticking an empty list therefore does not switch the mode on.
    const auto listMode = [](TTreeExNode* node, const std::vector<UnicodeString>& list) {
      return node && node->Enabled() && node->CheckState() == 1 && !list.empty();
    };
    if (DiskView) {
      p.SearchFilesMode = listMode(DiskView->SearchFilesNode(), DiskView->SearchFiles());
      p.CompareFilesMode = listMode(DiskView->CompareFilesNode(), DiskView->CompareFiles());
    }
    // The registry setting has the last word: if SkipHiddenDir is not 0, hidden folders are
    // skipped even with the box ticked. Hidden files follow their box alone.
    p.ScanHiddenFolders = cbScanHiddenFolders->Checked() && RegistrySettings.SkipHiddenDir == 0;
    p.ScanHiddenFiles = cbScanHiddenFiles->Checked();
    p.ScanSystemFolders = cbScanSystemFolders->Checked();
    p.FollowJunctionPoints = cbFollowJunctionPoints->Checked();
    p.ProcessExcludedFiles = cbProcessExcludedFiles->Checked();
    p.ScanArchives = cbScanArchives->Checked();
    p.ScanArchivesUnalterable = cbArchivesScanArchivesUnalterable->Checked();
    p.ArchivesLikeFolder = cbArchivesLikeFolder->Checked();
    p.ItemDateType = std::max(0, cbItemDateType->ItemIndex());
    p.ImageMargin100Mode = std::max(0, cbImageMargin100Mode->ItemIndex());
    p.VideoAnalysisMode = std::max(0, cbVideoAnalysisMode->ItemIndex());
    p.DuplicateFoldersFastMode = cbDuplFoldersFastMode->Checked();
    p.FilterFileNameMode = Direction(tsFilenameWildcards, cbFilenameWildcardsInv);
    // With the switch off the text of the field is replaced by "*.*", so masks left in it have no
    // effect. The path masks are passed on as typed, with FilterPathMode at 0 to say they are off.
    p.FileNameMasks = tsFilenameWildcards->IsOn() ? cobFilenameWildcards->Text() : UnicodeString(u"*.*");
    p.FilterPathMode = Direction(tsPathWildcards, cbPathWildcardsInv);
    p.PathMasks = mPathWildcards->Text();
    p.PathKeepTreeStruct = cbPathWildcardsKeepTreeStruct->Checked();
    p.FilterFileSizeMode = Direction(tsMinMaxFileSize, cbMinMaxFileSizeInv);
    // Off means the full range, 0 to kNoLimit. The values converted above are then dropped.
    p.SizeMin = tsMinMaxFileSize->IsOn() ? sizeMin : 0;
    p.SizeMax = tsMinMaxFileSize->IsOn() ? sizeMax : kNoLimit;
    p.FileSizeSlowMin = RegistrySettings.FileSizeSlowMin;
    // A stored 0 stands for no upper limit. Taken literally it would make the range end at 0
    // bytes.
    p.FileSizeSlowMax = RegistrySettings.FileSizeSlowMax == 0 ? kNoLimit : RegistrySettings.FileSizeSlowMax;
    p.SpeedVsAccuracy = cbSpeedVsAccuracy->Checked();
    p.DisplayGroupsWith1Item = cbDisplayGroupsWith1Item->Checked();
    p.RegroupEmptyMetadata = cbRegroupEmptyMetadata->Checked();
  } catch (const platform::Exception& e) {
    // No preparation or window exists yet at this point, so logging, reporting and returning is
    // enough.
    Log(__LINE__, u"StartScan", u"Search not started", LOG_ERROR,
        u"ScanId=" + IntToStr(attemptedId) + u" " + e.Message);
    if (IsUnattendedStart()) {
      UnattendedFailure(e.Message);
      // The close is posted, not called, so that StartScan and its caller return before the window
      // goes away.
      if (CmdLineOptions.AutoClose) platform::PostMessage(Handle(), platform::WM_CLOSE, 0, 0);
    } else if (ui::Application) {
      ui::Application->HandleException(e.Message);
    }
    return;
  }

  // In mode 2, when the setting asks, a kind without a criterion of its own (and without a
  // property criterion) looks for no same-content sub-groups.
  if (c.Mode == 2 && RegistrySettings.NoIdentifySubGroupsIfMNSC != 0) {
    // One active property criterion is enough to leave the boxes' choices untouched for all kinds.
    // SameContent is not counted here.
    const bool properties = c.SameFilename != -1 || c.SameExtension != -1 || c.SamePath != -1 || c.SameDay != -1 ||
                            !c.SameDateTime.IsOff() || !c.SameSize.IsOff();
    // A kind that is switched off counts as having no criterion, whatever its fields hold. The
    // rotation and negative options are not counted either.
    const bool image = c.Images && (!c.ImageSameProportion.IsOff() || !c.ImageSameDimension.IsOff() ||
                                    c.ImageSameOrientation != -1 || c.ImageSameDeviceName != -1 ||
                                    c.ImageSameDay != -1 || !c.ImageSamePeriod.IsOff() ||
                                    !c.ImageSamePositionGPS.IsOff());
    const bool video = c.Videos && (c.VideoSameFps != -1 || c.VideoSameBitrate != -1 || c.VideoSameCodec ||
                                    !c.VideoSameProportion.IsOff() || !c.VideoSameDimension.IsOff() ||
                                    c.VideoSameOrientation != -1 || !c.VideoSameDuration.IsOff());
    const bool audio = c.Audios && (c.AudioSameCodec || c.AudioSameSamplingRate != -1 || c.AudioSameBitrate != -1 ||
                                    !c.AudioSameDuration.IsOff() || c.AudioSameYear != -1 ||
                                    c.AudioSameTitle != -1 || c.AudioSameAlbum != -1 || c.AudioSameArtist != -1 ||
                                    c.AudioSameGenre != -1 || c.AudioSameComment != -1);
    // Example: images on with a dimension criterion, videos on without any, audio off. The image
    // flag keeps its value, while the video and audio flags become 0. The flag for plain files is
    // not touched.
    if (!properties) {
      if (!image) p.IdentifySubGroupsSameContentImage = 0;
      if (!video) p.IdentifySubGroupsSameContentVideo = 0;
      if (!audio) p.IdentifySubGroupsSameContentAudio = 0;
    }
  }

  // The parameters, the criteria and a memory snapshot, to the log.
  {
    // Dumped after the mode 2 step, so the log shows the values the search really runs with.
    UnicodeString params, criteria;
    p.Dump(params, false);
    c.Dump(criteria, false);
    const UnicodeString banner =
        u"\r\n|-------------------------------------------|\r\n|" + (u"\t         STARTING   SCAN   (" +
                                                                 IntToStr(p.SearchId)) +
        u")            |\r\n" + u"|-------------------------------------------|\r\n" + u"sScanParams:\r\n===========\r\n" +
        params + u"\r\nsCriteria:\r\n=========\r\n" + criteria;
    Log(__LINE__, u"StartScan", u"Starting new scan", LOG_INFO, banner);
    Log(__LINE__, u"StartScan", u"Memory Snapshot", LOG_INFO, GetMemorySnapshot());
  }

  // The preparation: its window, its progress view, its device threads.
  if (!DeviceList || !PreparationPlaces || !ScanList) return;
  sPreparationServices services;
  // The callbacks below copy this plain pointer, so they may be called only while ScanList exists.
  TScanList* list = ScanList.get();
  services.NewScan = [list](TfPrepareGroopPool* w, const sScanParams& sp, const sCriteria& sc,
                            const std::vector<UnicodeString>& sources, bool unattended) {
    return list->NewScan(w, sp, sc, sources, unattended);
  };
  // The search may have been closed already. Contains takes just the pointer's value, so a search
  // that is no longer listed is not touched.
  services.CloseScan = [list](TScan* s) {
    if (list->Contains(s)) list->CloseScan(s, false);
  };
  services.CrashGuard = CrashFilesDefense;
  // Passed by address, so the preparation sees the current answer while it works and not the one
  // at the start.
  services.MainClosing = &CloseAnswer;
  // In an unattended run a message box would halt everything, so the text goes to the log.
  services.ShowMessage = [](const UnicodeString& text) {
    if (IsUnattendedStart()) Log(__LINE__, u"StartScan", u"Network shares", LOG_WARNING, text);
    else ShowMsgDlg(text, MSG_WARNING, 0);
  };
  // The services are moved into the preparation and must not be used below this line.
  auto* preparation =
      new TfPrepareGroopPool(Handle(), *PreparationPlaces, *DeviceList, p, c, commandLine, std::move(services));
  // The window leaves the list of pending windows when it closes without handing its search over.
  TfPrepareWindow* view = nullptr;
  // A preparation that has failed already gets no progress window, and view stays null for the
  // callbacks below.
  if (preparation->Status() != psFailed && ui::Application) {
    view = new TfPrepareWindow(ui::Application, preparation);
    // The window and the preparation can go away independently. OnDestroying and OnClosed tell the
    // window, so that it stops using the preparation.
    preparation->OnProgress = [view] { view->UpdateProgress(); };
    preparation->OnDestroying = [view](TfPrepareGroopPool*) { view->PreparationGone(); };
  }
  // The list and the view are captured by value, because this runs long after StartScan has
  // returned.
  preparation->OnClosed = [list, view](TfPrepareGroopPool* w) {
    list->RemovePreparation(w);
    if (view) view->PreparationGone();
  };
  if (!preparation->Search()) ScanList->RemovePreparation(preparation);
  if (view) view->Show();
  // Started last, when the callbacks and the window are in place, so that an early progress step
  // or close finds them set.
  preparation->StartDevicesThreads();
}

// Takes the result of a preparation from the message loop. The message can arrive after the
// preparation was closed, so the pointer is looked up in the list before anything is read through
// it.
void TfMain::OnPrepareDone(TfPrepareGroopPool* preparation, int32_t status) {
  if (!ScanList || !ScanList->HasPreparation(preparation)) {
    Log(__LINE__, u"OnPrepareDone", u"Preparation no longer open", LOG_WARNING, u"Status=" + IntToStr(status));
    return;
  }
  // Fetched while the preparation is certainly open; the rest of the method works with this local.
  TScan* search = preparation->Search();
  // Out of the list first: a message box below lets the window close meanwhile.
  ScanList->RemovePreparation(preparation);
  if ((status == psFinished || status == psStartedEarly) && search && ScanList->Contains(search)) {
    // Done or started early: the search takes over, shows its tab and starts its pools.
    preparation->TakeSearch();
    search->CreateTab();
    // Nothing to scan counts as a failure of the run, but the search still goes through the lines
    // below and ends in the normal way. The two texts are joined into one line: "A", a blank line
    // and "B" become "A B".
    if (IsUnattendedStart() && search->FilesToScan == 0)
      UnattendedFailure(StringReplaceAll(LangText(11113) + u"\r\n\r\n" + LangText(11114), u"\r\n\r\n", u" "));
    ScanList->ShowScan(search);
    // Comes before StartPools, so the timer runs, the cache buttons are off and the crash guard
    // has its record before any file is worked on.
    OnScanStarted(search);
    search->StartPools(status == psStartedEarly);
  } else if (status == psFailed) {
    // Failed: a box, or a failure of the unattended run.
    const UnicodeString text = LangText(11113) + u"\r\n\r\n" + LangText(11114);
    // Both branches show the same text; the unattended one also sets the exit code and, with
    // AutoClose, posts the close.
    if (IsUnattendedStart()) {
      UnattendedFailure(StringReplaceAll(text, u"\r\n\r\n", u" "));
      if (CmdLineOptions.AutoClose) platform::PostMessage(Handle(), platform::WM_CLOSE, 0, 0);
    } else {
      ShowMsgDlg(text, MSG_WARNING, 0);
    }
  }
  // A cancelled preparation closed its search itself.
}

// Starts the command line's search once the database is ready. It returns at once and leaves the
// waiting to a timer, so the window keeps handling its messages.
void TfMain::CmdLineAutoStart() {
  if (!IsUnattendedStart() || CmdLineOptions.ProfileFailed) return;
  // Up to 10 s for the cache database, polled on the message loop so that nothing posted meanwhile waits.
  const uint32_t start = NowTick();
  auto* timer = new ui::TTimer(this);
  // At 200 ms a tick the 10 s limit allows about 50 attempts.
  timer->SetInterval(200);
  // Shared, because the timer's handler holds its own copy of attempt. All copies then count on
  // the same number.
  auto loop = std::make_shared<int32_t>(1);
  // Returns true when the database is ready. False means either try again or given up, and the
  // callers tell the two apart by the exit code that UnattendedFailure sets.
  const auto attempt = [this, start, loop, timer]() -> bool {
    if (VerifyDbLiteReady(true)) return true;
    const UnicodeString dump = u"LoopId=" + IntToStr(*loop);
    // The age is an unsigned difference, so a wrap of the tick count during the wait does no harm.
    if (uint32_t(NowTick() - start) > 10000) {
      Log(__LINE__, u"CmdLineAutoStart", u"Waitting for DbLite Ready. TimeOut!", LOG_ERROR, dump);
      timer->SetEnabled(false);
      UnattendedFailure(u"The cache database was not ready after 10 s.");
      if (CmdLineOptions.AutoClose) platform::PostMessage(Handle(), platform::WM_CLOSE, 0, 0);
      return false;
    }
    Log(__LINE__, u"CmdLineAutoStart", u"Waitting for DbLite Ready", LOG_WARNING, dump);
    ++*loop;
    return false;
  };
  // The timer is stopped before the start, so a later tick cannot start a second search.
  const auto go = [this, timer] {
    timer->SetEnabled(false);
    StartScan(0, true);
  };
  // The first attempt is made right away, so a database that is ready costs no 200 ms wait.
  if (attempt()) {
    go();
    return;
  }
  // A failure recorded by now ends the wait before the timer gets its handler. The handler makes
  // the same test on each tick.
  if (UnattendedOutcome.ExitCode != 0) return;
  timer->OnTimer = [attempt, go, this](ui::TObject*) {
    if (UnattendedOutcome.ExitCode != 0) return;
    if (attempt()) go();
  };
  timer->SetEnabled(true);
}

// Runs for each search that starts. ScanStartTick is set only while it is 0, so with a second
// search started 20 minutes after the first, the time is still measured from the first.
// OnScanEnded sets it back to 0.
void TfMain::OnScanStarted(TScan* search) {
  if (ScanTimer) ScanTimer->Start(0);
  // No cache clearing and no theme change while a search runs.
  if (bClearCacheAll) bClearCacheAll->SetEnabled(false);
  if (bClearExcludedFiles) bClearExcludedFiles->SetEnabled(false);
  cbThemes->SetEnabled(false);
  // When the first running search started, for the sleep threshold.
  if (ScanStartTick == 0) ScanStartTick = platform::GetTickCount64();
  // The crash guard records the search's settings.
  if (CrashFilesDefense && search) {
    UnicodeString text;
    search->DumpSettings(text, false);
    CrashFilesDefense->ScanBegin(text);
  }
}

// Driven by the scan timer. The shown search is updated on each tick and the others on half of
// them, which keeps the cost low with several searches open.
void TfMain::OnScanTimerTick() {
  ++ScanTickCounter;
  TScan* shown = ScanList ? ScanList->GetShownScan() : nullptr;
  KeepAwakeTick(false);
  // The shown search's progress, on the taskbar too.
  if (shown && shown->GetScanStatus() == ssRun) {
    shown->UpdateProgress(false);
    TaskbarProgress(int32_t(shown->LastPercent));
  }
  // Every second tick, the progress of the other searches still going.
  if (ScanTickCounter % 2 != 0 || !ScanList) return;
  for (int32_t i = 0; i < ScanList->GetScanCount(true); ++i) {
    TScan* s = ScanList->GetScan(i);
    // The shown search was handled above, and a search whose tab is not built yet has nowhere to
    // show progress.
    if (!s || s == shown || !s->TabBuilt) continue;
    const int32_t state = s->GetScanStatus();
    if (state != ssAboarted && state != ssEnded) s->UpdateProgress(false);
  }
}

// The scan timer calls this with force off, and the host calls it with force on, possibly from
// several threads at once. That is why the flag and the time are atomic.
void TfMain::KeepAwakeTick(bool force) {
  // Force first: the collection threads never read the box.
  if (!force && !cbKeepSystemAwake->Checked()) return;
  const uint32_t now = NowTick();
  // The first call only starts the clock.
  if (!KeepAwakeSet.load(std::memory_order_acquire)) {
    // If several threads arrive first together, the exchange lets one of them store the time. The
    // others return without doing anything.
    bool expected = false;
    if (KeepAwakeSet.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
      KeepAwakeTime.store(now, std::memory_order_relaxed);
    return;
  }
  // Then every 20 s the system is kept awake; a lost update only costs one call more or less.
  const uint32_t last = KeepAwakeTime.load(std::memory_order_relaxed);
  // With the last time at 100000, calls up to 120000 do nothing and the first one after that keeps
  // the system awake.
  if (now > last + kKeepAwakePaceMs) {
    KeepAwakeTime.store(now, std::memory_order_relaxed);
    platform::KeepSystemAwake();
  }
}

// Passes a status change on to the search and then does the window's part. The message may be
// older than the search's closing, so the pointer is checked before the search is read.
void TfMain::OnScanChangeStatus(TScan* search, int32_t status) {
  if (!ScanList || !ScanList->Contains(search)) {
    Log(__LINE__, u"WM_ScanChangeStatus", u"Search no longer open", LOG_WARNING, u"eSStatus=" + IntToStr(status));
    return;
  }
  Log(__LINE__, u"WM_ScanChangeStatus", u"Scan Change Status", LOG_INFO,
      u"ScanId=" + IntToStr(search->Params.SearchId) + u" eSStatus=" + IntToStr(status));
  // Entering Ended runs the automation of the command line inside this call.
  try {
    // An exception is caught here so that the end handling below still runs after a failed end
    // action. Without that the timer, the disabled buttons and the keep-awake state would stay as
    // they are.
    search->OnChangeStatus(status);
  } catch (const platform::Exception& e) {
    Log(__LINE__, u"WM_ScanChangeStatus", u"End action failed", LOG_ERROR, e.Message);
    if (IsUnattendedStart()) UnattendedFailure(u"An end action failed: " + e.Message);
    if (IsUnattendedStart() && CmdLineOptions.AutoClose) platform::PostMessage(Handle(), platform::WM_CLOSE, 0, 0);
  } catch (const std::exception& e) {
    Log(__LINE__, u"WM_ScanChangeStatus", u"End action failed", LOG_ERROR, platform::FromUtf8(e.what()));
    if (IsUnattendedStart()) UnattendedFailure(u"An end action failed: " + platform::FromUtf8(e.what()));
    if (IsUnattendedStart() && CmdLineOptions.AutoClose) platform::PostMessage(Handle(), platform::WM_CLOSE, 0, 0);
  }
  // The list is asked again because the call above may have closed the search. SearchEnded keeps
  // DestroyScanList from recording an early close.
  if (status == 6 && ScanList->Contains(search) && search->GetScanStatus() == ssEnded)
    UnattendedOutcome.SearchEnded = true;
  // Aborted or done: the end-of-search handling.
  if ((status == 4 || status == 6) && ScanList->Contains(search)) OnScanEnded(search);
}

// Has two parts. The first, down to the test for active searches, runs for each search that ends
// or is aborted; the second runs when no other search is active and undoes what OnScanStarted set
// up.
void TfMain::OnScanEnded(TScan* search) {
  Log(__LINE__, u"OnScanEnded", u"Memory Snapshot", LOG_INFO, GetMemorySnapshot());
  // The end to the log, with the files the crash guard left out.
  Log(__LINE__, u"OnScanEnded", u"Scan completed", LOG_INFO,
      u"\r\n|-------------------------------------------|\r\n|" + (u"\t         SCAN   COMPLETED  (" +
                                                              IntToStr(search->Params.SearchId)) +
          u")            |\r\n" + u"|-------------------------------------------|\r\n");
  if (search->GetScanStatus() == ssEnded) ReportMilestone("scan completed");
  // An aborted search never sets SearchEnded, and the failure is recorded here with its own reason
  // before the window's closing can record another.
  if (IsUnattendedStart() && search->GetScanStatus() == ssAboarted) UnattendedFailure(u"The search was aborted.");
  if (search->FilesLeftOut > 0) {
    // Named one by one in the log as the collection met them.
    const UnicodeString n = IntToStr(search->FilesLeftOut);
    Log(__LINE__, u"OnScanEnded", u"Files left out by the crash guard", LOG_WARNING, n);
    search->BuildSearchSummary();
    if (IsUnattendedStart()) {
      std::fprintf(stderr,
                   "zelkora: %s file(s) left out of the search: the crash guard lists them (see the log); "
                   "clear the list with \"Clear the excluded files\" on the \"Excluded files\" settings page\n",
                   platform::ToUtf8(n).c_str());
      std::fflush(stderr);
    }
  }
  // The end sound, when the program is in the background.
  if (!ui::Application->Active() && !cbNoSoundEffects->Checked()) {
    const UnicodeString file = GetMisc1Dir() + PathDelim + u"ScanEnd.mp3";
    PlaySoundFile(file, u"");
  }
  // Other searches still run: the taskbar completes for the shown one only.
  if (ScanList->CountActive() > 0) {
    if (ScanList->GetShownScan() == search) TaskbarProgress(100);
    // The timer, the disabled buttons, the crash guard's record and ScanStartTick are left alone,
    // as the remaining searches still need them.
    return;
  }
  // The last search ended: cache clearing and themes come back; the timer, the guard and keep-awake stop.
  if (bClearCacheAll) bClearCacheAll->SetEnabled(true);
  if (bClearExcludedFiles) bClearExcludedFiles->SetEnabled(true);
  cbThemes->SetEnabled(true);
  if (ScanTimer) ScanTimer->Stop();
  TaskbarProgress(100);
  // Closes the record opened by ScanBegin in OnScanStarted. With several searches this happens
  // once, after the last.
  if (CrashFilesDefense) CrashFilesDefense->ScanEnd();
  platform::ReleaseKeepAwake();
  // The sleep countdown after a long search; an empty or unreadable threshold is 0: off.
  int64_t minutes = 0;
  const UnicodeString text = leSleepModeThresholdDuration->Text();
  if (!TryStrToInt64(text, minutes) || minutes < 0) {
    Log(__LINE__, u"OnScanEnded", u"Sleep threshold empty or invalid: off", LOG_WARNING, text);
    minutes = 0;
  }
  // Minutes to milliseconds: 30 gives 1800000. The cap of 1000000 minutes keeps a huge entry from
  // overflowing the product and turning into a short threshold.
  const uint64_t threshold = uint64_t(std::min<int64_t>(minutes, 1000000)) * 60000u;
  if (threshold != 0 && ScanStartTick != 0 && platform::GetTickCount64() - ScanStartTick > threshold &&
      search->GetScanStatus() == ssEnded)
    ShowSleepCountdown();
  // Reset after the comparison above, which still needs it. The next search to start then begins a
  // new measurement.
  ScanStartTick = 0;
}

// Answers the message that a search was closed. A search already gone from the list is only
// logged, so a repeated message does no harm.
void TfMain::OnScanClosed(TScan* search) {
  if (!ScanList || !ScanList->Contains(search)) {
    Log(__LINE__, u"OnScanClosed", u"Search no longer open", LOG_WARNING);
    return;
  }
  // The pointer must not be used after this call.
  ScanList->CloseScan(search, true);
  // The last search gone: the taskbar resets, the string pool empties, leaks are dumped.
  if (ScanList->GetScanCount(true) == 0) {
    TaskbarProgress(0);
    // The pool is emptied only when no search is open, since open ones may still use its strings.
    // The pointer is loaded once, so the test and the call see the same pool.
    if (StringPool* pool = GlobalStringPool.load()) pool->Clear();
    MemLeak.Dump(true);
  }
}

// Empties the string pool under the same condition as OnScanClosed, but leaves the taskbar alone
// and dumps no leaks.
void TfMain::OnScanIdleCheck() {
  if (ScanList && ScanList->GetScanCount(true) == 0)
    if (StringPool* pool = GlobalStringPool.load()) pool->Clear();
}

// Returns true for the search messages and false for others, which are left to the caller. WPARAM
// carries the search or preparation and LPARAM the status; the casts check nothing, so the
// handlers do the lookup.
bool TfMain::HandleScanMessage(platform::UINT msg, platform::WPARAM w, platform::LPARAM l) {
  switch (msg) {
    case WM_ScanChangeStatus: OnScanChangeStatus(reinterpret_cast<TScan*>(w), int32_t(l)); return true;
    case WM_ScanTimerTick: OnScanTimerTick(); return true;
    case WM_ScanClosed: OnScanClosed(reinterpret_cast<TScan*>(w)); return true;
    case WM_ScanIdleCheck: OnScanIdleCheck(); return true;
    case WM_PrepareDone: OnPrepareDone(reinterpret_cast<TfPrepareGroopPool*>(w), int32_t(l)); return true;
    default: return false;
  }
}

// Does nothing without a taskbar object, so callers need no test of their own. StartScan and the
// closing of the last search set 0, and the end of a search sets 100.
void TfMain::TaskbarProgress(int32_t percent) {
  if (Taskbar) Taskbar->SetPercent(percent);
}

// Shown without waiting for an answer, so OnScanEnded goes on and resets ScanStartTick while the
// countdown is open.
void TfMain::ShowSleepCountdown() {
  auto* w = new TfSleepMode(ui::Application, LangText(10966));
  w->Show();
}
