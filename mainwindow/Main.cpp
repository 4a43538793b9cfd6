#include "mainwindow/Main.h"
#include "mainwindow/ScanRefs.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "foundation/Lang.h"
#include "foundation/LibGenControls.h"
#include "foundation/Logs.h"
#include "foundation/ProgramFolders.h"
#include "foundation/RegistryHelpers.h"
#include "foundation/Sound.h"
#include "foundation/SysInfo.h"
#include "foundation/Themes.h"
#include "foundation/ThemesDraw.h"
#include "foundation/ThemesKeys.h"
#include "foundation/TimerEx.h"
#include "foundation/WebLinks.h"
#include "mainwindow/Hint.h"
#include "mainwindow/MainScan.h"
#include "mainwindow/SensibilitySlider.h"
#include "mainwindow/TaskbarProgress.h"
#include "media/AVcodecLibs.h"
#include "media/IdCards.h"
#include "media/MediaSettings.h"
#include "places/DiskView.h"
#include "places/NetworkLogin.h"
#include "places/TreeEx.h"
#include "places/TreeExImages.h"
#include "scan/ForceSimilarity.h"
#include "scan/Scan.h"
#include "scan/ScanItem.h"
#include "scan/ScanList.h"
#include "startup/CmdLine.h"
#include "startup/CrashFiles.h"
#include "startup/InitExe.h"
#include "startup/PrepareDB.h"
#include "settings/RegistrySettings.h"
#include "startup/FormZezer.h"

TfMain* fMain = nullptr;
TDeviceList* DeviceList = nullptr;
TDiskView* DiskView = nullptr;
TMainWindowHooks MainWindowHooks;

namespace {

const UnicodeString kFile = u"Main.cpp";

void LogInit(int32_t line, const UnicodeString& operation, const UnicodeString& description,
             const UnicodeString& dump = {}) {
  LogIfPresent(kFile, line, operation, description, LOG_INIT, dump, -1);
}

// A numbered start-up step: the next number of the program's one counter.
int32_t BeginStep(int32_t line, const UnicodeString& operation) {
  const int32_t n = ++StepCounter;
  LogInit(line, operation, u"Begin Step " + IntToStr(n));
  return n;
}

void EndStep(int32_t line, const UnicodeString& operation, int32_t n) {
  LogInit(line, operation, u"End Step " + IntToStr(n));
}

void Freeing(const char* what) {
  if (MainWindowHooks.Destroying) MainWindowHooks.Destroying(what);
}

}  // namespace

void ReportMilestone(const char* what) {
  static const bool on = std::getenv("ZELKORA_REPORT_MILESTONES") != nullptr;
  if (!on) return;
  std::fprintf(stderr, "zelkora: %s\n", what);
  std::fflush(stderr);
}

TfMain::TfMain(ui::TComponent* owner) : ui::TForm(owner) {
  fMain = this;
  // The theme's pictures decode on a worker while the form builds.
  StartDecodingThemePictures(ThemesFolder() + u"/" + RegistrySettings.Theme, ThemePictureKey());
  // The widgets take their fonts once, when the form stands.
  ui::TFontBatch fonts;
  BuildComponents();
  WireSearchConfig();
  // Every control exists before the creation steps give them their texts.
  BuildMaintenance();
  WireParamsPage();
  BuildDebugPage();
  WireFrame();
  BuildPlacesPanel();
  BuildServerControls();
  WireSmallCommands();
  BuildHelpPage();
  WrapPagePanels();
  // The results page's reference controls are part of the form: the theme dresses them too.
  ScanRefs = CreateScanRefs(tsScanResult);
  MainCreate();
  OnCloseQuery = [this](ui::TObject* sender, bool& canClose) { FormCloseQuery(sender, canClose); };
  OnClose = [this](ui::TObject* sender, ui::TCloseAction& action) { FormClose(sender, action); };
}

std::vector<ui::TLabel*> TfMain::RolloverLabels() const {
  return {lModeFileXRollover, lModeMediaSimilarContentRollover, lModeMediaNotSimilarContentRollover,
          lImagesRollover, lVideosRollover, lAudiosRollover, lSensibilityRollover};
}

void TfMain::MainCreate() {
  // Private state, the popup menus the theme draws, the six criteria lists.
  ScanCounter = 0;
  FirstActivationDone = false;
  LastStartTick = 0;
  DebugModeFlag = false;
  ScanStartTick = 0;
  CloseAnswer = false;
  PopupMenus = {pmFiles, pmDirs, pmRibbon, pmLogs, pmClearExcludedFiles, pmSelectParams, pmClearCaches,
                pmPathWildcards};
  const ui::TRect none = ui::Rect(-1, -1, -1, -1);
  ui::TWinControl* parents[5] = {gbFilesProperties, gbSP_OptionsFileX, sbCriteriaImage, sbCriteriaVideo,
                                 sbCriteriaAudio};
  for (int i = 0; i < 5; ++i) {
    CriteriaLists[i].clear();
    CollectControls(parents[i], &CriteriaLists[i], COLLECT_BY_POSITION, &IsControlOf<ui::TCheckBox>, u"", none);
  }
  CriteriaLists[5].clear();
  for (ui::TWinControl* g : {static_cast<ui::TWinControl*>(gbFilters01), static_cast<ui::TWinControl*>(gbFilters02)}) {
    std::vector<ui::TControl*> part;
    CollectControls(g, &part, COLLECT_BY_POSITION, &IsControlOf<ui::TToggleSwitch>, u"", none);
    CriteriaLists[5].insert(CriteriaLists[5].end(), part.begin(), part.end());
  }

  // The window state the command line asks for.
  if (CmdLineOptions.WindowState == -1) SetWindowState(ui::wsMinimized);
  else if (CmdLineOptions.WindowState == 1) SetWindowState(ui::wsMaximized);

  // The program's one hint window, freed with the application.
  if (!fHint) fHint = new TfHint(ui::Application);
  HintPopup = fHint;

  // The pages shown first.
  pcMain->SetActivePage(tsScanConfig);
  pcParams->SetActivePage(tsParamsGeneral);
  pcParamsExpert->SetActivePage(tsParamsExpert0);
  tsParamsExpert->SetTabVisible(false);
  for (ui::TScrollBox* b : {sbCriteriaImage, sbCriteriaVideo, sbCriteriaAudio}) b->VertScrollBar()->SetPosition(0);

  // The balloon hint (shown after 800 ms) hides after 4 s.
  bhHint->SetHideAfter(4000);

  // The crash-file guard and the taskbar progress.
  CrashFilesDefense = new TCrashFilesDefense();
  Taskbar = std::make_unique<TTaskbarProgress>(true);

  // Thread counts: "0" (as many as processors) up to the smaller of processors and the limit.
  const uint32_t processors =
      MainWindowHooks.ProcessorCount ? MainWindowHooks.ProcessorCount() : GetLogicalProcessorCount();
  const int32_t n = std::max<int32_t>(0, std::min<int32_t>(int32_t(processors), RegistrySettings.NumMaxThreadsX64));
  cbMaxThreads->Items()->Clear();
  for (int32_t i = 0; i <= n; ++i) cbMaxThreads->Items()->Add(IntToStr(i));

  // The stored options; the media layer takes its settings from the record.
  RegistryLoadStep2();
  ApplyMediaSettingsFromRecord();
  AutoHideEmptyGroups.store(cbAutoHideEmptyGroups->Checked());

  // A crash of the last run is counted; the crash-file guard's list is shown and logged.
  ManageCrashFiles();

  // The forced-similarity pairs, for the log.
  {
    TForceSimilarityList list(true);
    std::vector<UnicodeString> names;
    list.GetValueNames(names);
    UnicodeString text;
    for (const UnicodeString& v : names) text += v + u"\r\n";
    if (names.empty()) text = u"Empty list";
    LogInit(__LINE__, u"MainCreate", u"Force similarity", text);
  }

  {
    const int32_t s = BeginStep(__LINE__, u"MainCreate");
    IdCards = new TIdCards();
    CodecIdCards = new TCodecIdCards();
    EndStep(__LINE__, u"MainCreate", s);
  }

  // The file list beside the tree starts with its header row only.
  sgFiles->SetRowCount(1);

  // The storage folder, when none is set.
  PrepareWorkingDirectoryStep3();

  // The cache tables' viewers on the service page.
  if (DBLiteDesc) {
    const std::pair<TDBLiteTable*, ui::TStringGrid*> viewers[] = {{DBLiteDesc->TF, sgDebugFiles},
                                                                  {DBLiteDesc->TISH, sgDebugISH},
                                                                  {DBLiteDesc->TVSH, sgDebugVSH},
                                                                  {DBLiteDesc->TASH, sgDebugASH},
                                                                  {DBLiteDesc->TM, sgDebugMETA}};
    for (const auto& [table, grid] : viewers)
      if (table) table->SetGrid(grid);
  }

  // The rollover labels start without their highlight.
  for (ui::TLabel* l : RolloverLabels()) l->SetTransparent(true);

  SensibilitySlider = std::make_unique<TSensibilitySlider>(sSensibilityVert, sSensibilityCursor, lSensibilityRollover, 7);

  {
    const int32_t s = BeginStep(__LINE__, u"MainCreate");
    DeviceList = new TDeviceList();
    EndStep(__LINE__, u"MainCreate", s);
  }

  // The tree control with its arrow, kind and check-box images.
  {
    const int32_t s = BeginStep(__LINE__, u"MainCreate");
    ui::TImageList* arrows = fFormZezer ? fFormZezer->ilTreeExArrow : nullptr;
    ui::TImageList* icons = fFormZezer ? fFormZezer->ilTreeExDirs : nullptr;
    if (arrows && arrows->Count() == 0) MakeTreeExArrowImages(arrows);
    if (icons && icons->Count() == 0) MakeTreeExKindIcons(icons, 16);
    ilTreeExCheckBoxes = new ui::TImageList(this, 16, 16);
    ilTreeExCheckBoxes->SetName(u"ilTreeExCheckBoxes");
    MakeTreeExCheckBoxImages(ilTreeExCheckBoxes);
    TreeEx = new TTreeEx([this](TTreeExNode* node, int32_t code) { OnPlacesTreeEvent(node, code); }, sbDirs, pbDirs,
                         arrows, icons, ilTreeExCheckBoxes);
    pbDirs->OnPaint = [this](ui::TObject*) {
      if (TreeEx) TreeEx->Redraw(true);
    };
    EndStep(__LINE__, u"MainCreate", s);
  }

  // The tree of places, with the cloud folders' fields and the share options.
  {
    const int32_t s = BeginStep(__LINE__, u"MainCreate");
    DiskView = new TDiskView(TreeEx, sgFiles, cbDateFormat->ItemIndex());
    DiskView->DeviceList = DeviceList;
    // The discovery's end comes back to this window.
    DiskView->MainWindow = Handle();
    ui::TEdit* const cloudEdits[clCount][2] = {
        {eCloudOneDriveName, eCloudOneDrivePathFilename},     {eCloudGoogleDriveName, eCloudGoogleDrivePathFilename},
        {eCloudDropBoxName, eCloudDropBoxPathFilename},       {eCloudICloudDriveName, eCloudIcloudDrivePathFilename},
        {eCloudMegaName, eCloudMegaPathFilename},             {eCloudPCloudName, eCloudPCloudPathFilename},
        {eCloudBoxName, eCloudBoxPathFilename},               {eCloudKDriveName, eCloudKDrivePathFilename},
        {eCloudXName, eCloudXPathFilename}};
    // The fields reach Quick access now and at every later edit.
    auto copyClouds = [cloudEdits] {
      if (!DiskView) return;
      for (int i = 0; i < clCount; ++i)
        DiskView->CloudFields[size_t(i)] = {cloudEdits[i][0]->Text(), cloudEdits[i][1]->Text()};
      DiskView->RefreshCloudFolders();
    };
    copyClouds();
    for (int i = 0; i < clCount; ++i)
      for (ui::TEdit* e : cloudEdits[i]) e->OnChange = [copyClouds](ui::TObject*) { copyClouds(); };
    DiskView->RefreshRootCaptions();
    // Share listings follow "Show hidden shares"; a server that refuses guests asks for a login.
    DiskView->ShowHiddenShares = cbShowHiddenShares->Checked();
    cbShowHiddenShares->OnClick = [this](ui::TObject*) {
      if (DiskView) DiskView->ShowHiddenShares = cbShowHiddenShares->Checked();
    };
    DiskView->AskLogin = ShowNetworkLogin;
    EndStep(__LINE__, u"MainCreate", s);
  }

  // The default search configuration.
  miScanConfigDefaultClick(nullptr);

  // The profile to start with.
  PrepareProfile();

  // The theme; no sound player yet.
  MediaPlayer = nullptr;
  ThemeTargets = this;
  ThemeManager = std::make_unique<TThemeManager>();
  ThemeManager->Init(cbThemes, RegistrySettings.Theme);
  ApplyTheme(false);
  StopDecodingThemePictures();

  MediaPlayer = new TMediaPlayerEx(this);
  MediaPlayer->SetName(u"MediaPlayer");
  MediaPlayer->SetParent(this);
  MediaPlayer->SetAutoOpen(true);
  MediaPlayer->SetDeviceType(ui::dtAutoSelect);
  MediaPlayer->SetVisible(false);

  SensibilitySlider->SetColors(ThemeValues.ColorSensibilityCursor, ThemeValues.ColorSensibilityVert,
                               ThemeValues.ColorSensibilityDisabled);

  CreateScanList();

  // The scan timer, stopped until a search runs.
  ScanTimer = new TTimerEx(2, 800, true);
  ScanTimer->SetPostWindow(Handle(), WM_ScanTimerTick, 0, 0);

  // Hidden from users: the debug page, the language version, the cache age field.
  tsDebug->SetTabVisible(false);
  lVersionLang->SetVisible(false);
  leDeleteCacheTooOldDays->SetVisible(false);

  // The look and the words, then the log information.
  ApplyFontsAndLayout();
  ApplyLanguageTexts();
  PrepareLogsStep2();

  // A message to itself, swallowed by the window procedure.
  platform::PostMessage(Handle(), WM_MainCreated, 123, 456);

  // The form sees keys before its controls.
  SetKeyPreview(true);

  // Dropped files (the window accepts them from here on).
  OnDropFiles = [this](ui::TObject*, ui::TPoint p, const std::vector<UnicodeString>& paths,
                       const std::vector<UnicodeString>& skipped) { FormDropFiles(p, paths, skipped); };
  SetAcceptDropFiles(true);

  // The search the command line asks for.
  bStart->OnClick = [this](ui::TObject*) { StartScanRequest(0); };
  CmdLineAutoStart();
  ConfigIssues();

  ShowReleaseWarnings();

  // The design size is the least size; then the stored place and size.
  SetConstraints(Width(), Height());
  ApplyStoredSize();

  LogInit(__LINE__, u"MainCreate", u"Begin Step (All steps finished)");
  LogInit(__LINE__, u"MainCreate", u"End Step (All steps finished)");
  ReportMilestone("all steps finished");
}

void TfMain::Paint(ui::TCanvas& c) {
  ui::TForm::Paint(c);
  if (!FirstPaintDone) {
    FirstPaintDone = true;
    ReportMilestone("first frame painted");
  }
}

void TfMain::ApplyStoredSize() {
  int32_t top = RegistrySettings.AppliTop, left = RegistrySettings.AppliLeft;
  int32_t width = RegistrySettings.AppliWidth, height = RegistrySettings.AppliHeight;
  if (width != -1) width += 14;
  if (height != -1) height += 7;
  // Never larger than the screen's free area (a hand-edited or moved store).
  const ui::TRect area = MainWindowHooks.WorkArea ? MainWindowHooks.WorkArea() : ui::ScreenWorkArea();
  if (width != -1 && width > area.Width() && area.Width() > 0) {
    LogIfPresent(kFile, __LINE__, u"MainCreate", u"Window width limited to the screen: " + IntToStr(width), LOG_WARNING);
    width = area.Width();
  }
  if (height != -1 && height > area.Height() && area.Height() > 0) {
    LogIfPresent(kFile, __LINE__, u"MainCreate", u"Window height limited to the screen: " + IntToStr(height),
                 LOG_WARNING);
    height = area.Height();
  }
  if (top != -1) SetTop(top);
  if (left != -1) SetLeft(left);
  if (width != -1) SetWidth(std::max(width, MinWidth()));
  if (height != -1) SetHeight(std::max(height, MinHeight()));
}

void TfMain::ManageCrashFiles() {
  const UnicodeString state = CrashFilesDefense->CrashMode() ? u"On" : u"Off";
  UnicodeString crash;
  if (CrashFilesDefense->ScanWasRunning()) {
    IncAppCrashCount();
    crash = u"\r\nAppli crash detected on last ZKW execution!\r\n" + (u"Total num appli crashes=" +
                                                                      IntToStr(RegistrySettings.NumAppliCr)) +
            u"\r\n" + CrashFilesDefense->GetLastScanParams() + u"\r\n\r\n";
    SendAppliCrashEventToServer();
  }
  UnicodeString report = CrashFilesDefense->GetReport(false, 0);
  if (!report.empty()) mExcludedFiles->SetText(report);
  else report = u"Empty list";
  LogInit(__LINE__, u"ManageCrashFiles", u"Crash files defense:" + state, crash + report);
  cbCrashMode->SetChecked(CrashFilesDefense->CrashMode());
}

void TfMain::PrepareWorkingDirectoryStep3() {
  const int32_t s = BeginStep(__LINE__, u"PrepareWorkingDirectoryStep3");
  if (eTrash->Text().empty()) eTrash->SetText(GetStorageDir());
  EndStep(__LINE__, u"PrepareWorkingDirectoryStep3", s);
}

void TfMain::PrepareLogsStep2() {
  const int32_t s = BeginStep(__LINE__, u"PrepareLogsStep2");
  if (Logs) Logs->SetPostWindow(Handle());
  LogInit(__LINE__, u"PrepareLogsStep2", u"Computer", GetComputerSummary() + u"\r\n");
  LogInit(__LINE__, u"PrepareLogsStep2", u"Thumbnail windows cache", ThumbnailCacheReport());
  EndStep(__LINE__, u"PrepareLogsStep2", s);
}

void TfMain::OnPlacesTreeEvent(TTreeExNode* node, int32_t code) {
  if (!TreeEx) return;
  switch (code) {
    case teRedraw: TreeEx->Redraw(true); break;
    case teNeedChildren:
      if (DiskView) DiskView->OnNodeEvent(node, true, false);
      TreeEx->Redraw(true);
      break;
    case teSelected:
      sgFiles->SetRowCount(1);
      if (DiskView) DiskView->OnNodeEvent(node, false, true);
      TreeEx->Redraw(true);
      break;
    case teUnselected:
      sgFiles->SetRowCount(1);
      if (DiskView && node) DiskView->FreeNodeWatcher(static_cast<TWatcherPair*>(node->UserData()), wpFiles);
      TreeEx->Redraw(true);
      break;
    case teChecked:
      if (DiskView) DiskView->OnCompareFilesChecked(node, true);
      TreeEx->Redraw(true);
      break;
    case teUnchecked:
      if (DiskView) DiskView->OnCompareFilesChecked(node, false);
      TreeEx->Redraw(true);
      break;
    case teFreeing:
      if (DiskView) DiskView->FreeNodeWatchers(node);
      break;
    case teChildrenFreeing:
      if (DiskView && node) DiskView->FreeNodeWatcher(static_cast<TWatcherPair*>(node->UserData()), wpSubFolders);
      break;
    default: break;
  }
}

void TfMain::imFondMouseEnter(ui::TObject*) {
  for (ui::TLabel* l : RolloverLabels()) l->SetTransparent(true);
}

void TfMain::lSensibilityNormalClick(ui::TObject* sender) {
  if (auto* c = dynamic_cast<ui::TComponent*>(sender)) SensibilitySlider->SetIndex(int32_t(c->Tag()));
}

void TfMain::sSensibilityCursorMouseMove(ui::TObject*, ui::TShiftState shift, int, int y) {
  SensibilitySlider->DragTo(shift, sSensibilityCursor->Top() + y);
}

void TfMain::sSensibilityVertMouseDown(ui::TObject*, ui::TMouseButton, ui::TShiftState, int, int y) {
  SensibilitySlider->StepToward(sSensibilityVert->Top() + y);
}

void TfMain::cbThemesChange(ui::TObject*) {
  const int i = cbThemes->ItemIndex();
  if (i < 0) return;
  // The next start opens with the chosen theme.
  RegistrySettings.Theme = cbThemes->Items()->Strings(i);
  if (!ThemeManager) return;
  ApplyTheme(true);
  Invalidate();
}

// The theme reaches the form's own controls and the reference controls of the results page.
ui::TImage* TfMain::ThemeImage(const UnicodeString& name) { return dynamic_cast<ui::TImage*>(FindNamed(name)); }
ui::TBitmap* TfMain::ThemeGlyph(const UnicodeString& name) {
  auto* b = dynamic_cast<ui::TSpeedButton*>(FindNamed(name));
  return b ? b->Glyph() : nullptr;
}
ui::TControl* TfMain::ThemeControl(const UnicodeString& name) { return dynamic_cast<ui::TControl*>(FindNamed(name)); }

platform::LRESULT TfMain::WndProc(platform::UINT msg, platform::WPARAM w, platform::LPARAM l) {
  if (msg == WM_LogNotify) {
    LogPostedIfPresent(w, l);
    return 0;
  }
  if (msg == WM_MainCreated) return 0;
  if (HandleScanMessage(msg, w, l)) return 0;
  if (msg == WM_ShowTip) {
    ShowTipAfterCount(int32_t(w));
    return 0;
  }
  if (msg == platform::WM_DPICHANGED) {
    if (l) OnDpiChanged(*reinterpret_cast<const ui::TRect*>(l));
    return 0;
  }
  if (msg == WM_NetDiscoveryDone) {
    OnNetDiscoveryDone();
    return 0;
  }
  if (msg == WM_NetRefresh) {
    OnNetRefresh();
    return 0;
  }
  // Swallowed.
  if (msg == WM_MainSwallowedA || msg == WM_MainSwallowedB) return 0;
  return ui::TForm::WndProc(msg, w, l);
}

TfMain::~TfMain() {
  // the help page's pairs go with their scroll box
  if (tsHelp) tsHelp->OnHide = nullptr;
  HelpLinks.clear();
  Freeing("ScanList");
  DestroyScanList();
  // The timers end themselves.
  Freeing("ScanTimer");
  if (ScanTimer) {
    ScanTimer->Finish();
    ScanTimer = nullptr;
  }
  if (NetRefreshTimer) {
    Freeing("NetRefreshTimer");
    NetRefreshTimer->Finish();
    NetRefreshTimer = nullptr;
  }
  Freeing("DeviceList");
  if (DiskView) DiskView->DeviceList = nullptr;
  delete DeviceList;
  DeviceList = nullptr;
  Freeing("Lang");
  delete Lang.exchange(nullptr);
  Freeing("DBLiteDesc");
  delete DBLiteDesc;
  DBLiteDesc = nullptr;
  Freeing("ThemeManager");
  if (ThemeTargets == this) ThemeTargets = nullptr;
  ThemeManager.reset();
  Freeing("MediaPlayer");
  if (MediaPlayer) {
    delete MediaPlayer;
    MediaPlayer = nullptr;
  }
  Freeing("IdCards");
  if (IdCards) {
    IdCards->DestroyNodes();
    delete IdCards;
    IdCards = nullptr;
  }
  Freeing("CodecIdCards");
  if (CodecIdCards) {
    CodecIdCards->DestroyNodes();
    delete CodecIdCards;
    CodecIdCards = nullptr;
  }
  Freeing("AVcodecLibs");
  UnloadAVcodecLibs();
  // The tree first: its freeing nodes still reach the model.
  Freeing("TreeEx");
  pbDirs->OnPaint = nullptr;
  delete TreeEx;
  TreeEx = nullptr;
  Freeing("DiskView");
  delete DiskView;
  DiskView = nullptr;
  Freeing("Taskbar");
  if (Taskbar) Taskbar->Close();
  Taskbar.reset();
  Freeing("CrashFilesDefense");
  delete CrashFilesDefense;
  CrashFilesDefense = nullptr;
  Freeing("SensibilitySlider");
  SensibilitySlider.reset();
  Freeing("Lists");
  PopupMenus.clear();
  for (auto& l : CriteriaLists) l.clear();
  // The start-up object closes the log.
  if (Logs) Logs->SetPostWindow(nullptr);
  if (fMain == this) fMain = nullptr;
  Freeing("InitExe");
  if (InitExeObject) delete InitExeObject;
  // The inherited destructor frees the controls.
  Freeing("Form");
}
