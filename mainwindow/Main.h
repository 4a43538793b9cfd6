// The main window: every control of the search page and the settings pages, built once in
// MainCreate's numbered steps, filled from the store, put to defaults, and freed in order by the
// destructor, which ends with the start-up object.
// Main thread only.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>
#include "foundation/Themes.h"
#include "foundation/WindowMessages.h"
#include "platform/time.h"
#include "ui/ComCtrls.h"
#include "ui/EditCtrls.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/Grids.h"
#include "ui/Menus.h"
#include "ui/StdCtrls.h"

class TCrashFilesDefense;
class TDeviceList;
class TScan;
class TScanList;
class TfPrepareGroopPool;
class TMainScanHost;
class TMainGridFactory;
class TMainPreparationPlaces;
class TTaskbarProgress;
class TfSleepMode;
class TDiskView;
class TSensibilitySlider;
class TTimerEx;
class TTreeEx;
class TTreeExNode;

// The program-wide objects the main window makes; null before and after it.
extern TDeviceList* DeviceList;
extern TDiskView* DiskView;

// The pieces of the crash reports: numbers and the system's name only.
UnicodeString SafeSupportSummary();
// The "Name=number" entries of a search's recorded parameters (paths, masks and texts dropped).
UnicodeString SafeLastSearchNumbers(const UnicodeString& params);
// The crash guard's file-name report with each file reduced to its extension.
UnicodeString CrashReportExtensionsOnly(const UnicodeString& report);

// Seams of the main window (tests set them; null means the system's own).
struct TMainWindowHooks {
  // Logical processors for the thread list.
  std::function<uint32_t()> ProcessorCount;
  // The screen's free area for the stored window size.
  std::function<ui::TRect()> WorkArea;
  // Today's local date for the date filters.
  std::function<void(int& year, int& month, int& day)> Today;
  // Called with the name of each object as the destructor frees it.
  std::function<void(const char* what)> Destroying;
  // The list of searches as closing sees it: searches and pending preparations, and closing them
  // all (waiting for those that run). Unset: none open.
  std::function<int32_t()> OpenSearchCount;
  std::function<void()> CloseAllSearches;
  // The places of the open searches (the storage folder may not reach them).
  std::function<std::vector<UnicodeString>()> OpenSearchPlaces;
  // 32-bit millisecond ticks for the start debounce and the keep-awake pace.
  std::function<uint32_t()> TickCount;
  // Whether a key is held (Ctrl, Alt, Escape for the start debounce).
  std::function<bool(uint16_t vk)> KeyDown;
  // The current UTC time in Unix seconds (unset: the system's clock).
  std::function<int64_t()> UnixNow;
  // Whether a network discovery runs (unset: the program's discovery).
  std::function<bool()> NetworkDiscoveryRunning;
};
extern TMainWindowHooks MainWindowHooks;

// With ZELKORA_REPORT_MILESTONES set, the end of the creation, the first painted frame and each
// ended search are written to stderr as they happen (benchmarks and screenshot tests read them).
void ReportMilestone(const char* what);

class TfMain : public ui::TForm, public TThemeTargets {
 public:
  explicit TfMain(ui::TComponent* owner);
  ~TfMain() override;
  const char* ClassName() const override { return "TfMain"; }

  // ---- the form (built by BuildComponents)
  ui::TImage* imgRibbon;
  ui::TBalloonHint* bhHint;
  ui::TPageControl* pcMain;
  ui::TTabSheet *tsScanConfig, *tsScanResult, *tsParams, *tsHelp, *tsAbout, *tsDebug;

  // search page
  ui::TPanel *pScanConfigLeft, *pMode, *pSelectDirs;
  ui::TSplitter* sSelectDirs;
  ui::TImage* imScanConfig;
  ui::TPageControl *pcConfig, *pcCriteria, *pcFilters;
  ui::TTabSheet *tsMode, *tsCriteria, *tsFilters;
  ui::TTabSheet *tsProperties, *tsFileX, *tsImage, *tsVideo, *tsAudio;
  ui::TTabSheet *tfFilters01, *tfFilters02;
  ui::TButton* bStart;
  ui::TImage* imFond;
  ui::TImage *imModeFileX, *imModeMediaSimilairContent, *imModeMediaNotSimilairContent;
  ui::TLabel *lModeFileX, *lModeMediaSimilarContent, *lModeMediaNotSimilarContent;
  ui::TLabel *lModeFileXRollover, *lModeMediaSimilarContentRollover, *lModeMediaNotSimilarContentRollover;
  ui::TSpeedButton *sbImages, *sbVideos, *sbAudios;
  ui::TPaintBox *pbImages, *pbVideos, *pbAudios;
  // The strip across the top of the mode page whose second entry sends the first-search tip.
  ui::TPaintBox* pbTipOnStarting1 = nullptr;
  ui::TLabel *lImages, *lVideos, *lAudios;
  ui::TLabel *lImagesRollover, *lVideosRollover, *lAudiosRollover;
  ui::TShape *sSensibilityVert, *sSensibilityCursor;
  ui::TLabel *lSensibilityRollover, *lSensibilityMax, *lSensibilityNormal, *lSensibilityMin;
  ui::TPaintBox *pbSensibilityVeryHigh, *pbSensibilityHigh, *pbSensibilityLow, *pbSensibilityVeryLow;

  // criteria
  ui::TGroupBox *gbFilesProperties, *gbSP_OptionsFileX;
  ui::TScrollBox *sbCriteriaImage, *sbCriteriaVideo, *sbCriteriaAudio;
  ui::TCheckBox* cbAllFilesCRC;
  ui::TCheckBox *cbFileName, *cbFileExt, *cbFilePath, *cbFileDay, *cbFileDateTime, *cbFileSize;
  ui::TLabel *lFileName, *lFileExt, *lFilePath, *lFileDay, *lFileDateTime, *lFileSize, *lFileDateDays;
  ui::TEdit *eFileName, *eFileExt, *eFilePath, *eFileDay, *eFileDateTime, *eFileSize;
  ui::TUpDown *udFileName, *udFileExt, *udFilePath, *udFileDay, *udFileDateTime, *udFileSize;
  ui::TComboBox *cmbFileDateTime, *cmbFileSize;
  ui::TCheckBox *cbImageProportion, *cbImageDimension, *cbImageRotSym, *cbImageNegative, *cbImageMetadataDeviceName,
      *cbImageMetadataDay, *cbImageMetadataDateTime, *cbImageMetadataGPS, *cbImageOrientation;
  ui::TLabel *lImageProportion, *lImageDimension, *lImageMetadataDeviceName, *lImageMetadataDay,
      *lImageMetadataDateDays, *lImageMetadataDateTime, *lImageMetadataGPS;
  ui::TEdit *eImageProportion, *eImageDimension, *eImageMetadataDeviceName, *eImageMetadataDay,
      *eImageMetadataDateTime, *eImageMetadataGPS;
  ui::TUpDown *udImageProportion, *udImageDimension, *udImageMetadataDeviceName, *udImageMetadataDay,
      *udImageMetadataDateTime, *udImageMetadataGPS;
  ui::TComboBox *cmbImageDimension, *cmbImageMetadataDateTime, *cmbImageMetadataGPS, *cmbImageOrientation;
  ui::TCheckBox *cbVideoProportion, *cbVideoDimension, *cbVideoFPS, *cbVideoBitrate, *cbVideoOrientation,
      *cbVideoDuration, *cbVideoCodec;
  ui::TLabel *lVideoProportion, *lVideoDimension, *lVideoFPS, *lVideoBitrate, *lVideoDuration;
  ui::TEdit *eVideoProportion, *eVideoDimension, *eVideoFPS, *eVideoBitrate, *eVideoDuration;
  ui::TUpDown *udVideoProportion, *udVideoDimension, *udVideoFPS, *udVideoBitrate, *udVideoDuration;
  ui::TComboBox *cmbVideoDimension, *cmbVideoOrientation, *cmbVideoDuration;
  ui::TCheckBox *cbAudioDuration, *cbAudioCodec, *cbAudioSampleRate, *cbAudioBitrate, *cbAudioMetadataTitle,
      *cbAudioMetadataAlbum, *cbAudioMetadataArtist, *cbAudioMetadataGenre, *cbAudioMetadataComment,
      *cbAudioMetadataYear;
  ui::TLabel *lAudioDuration, *lAudioSampleRate, *lAudioBitrate, *lAudioMetadataTitle, *lAudioMetadataAlbum,
      *lAudioMetadataArtist, *lAudioMetadataGenre, *lAudioMetadataComment, *lAudioMetadataYear,
      *lAudioMetadataYear2;
  ui::TEdit *eAudioDuration, *eAudioSampleRate, *eAudioBitrate, *eAudioMetadataTitle, *eAudioMetadataAlbum,
      *eAudioMetadataArtist, *eAudioMetadataGenre, *eAudioMetadataComment, *eAudioMetadataYear;
  ui::TUpDown *udAudioDuration, *udAudioSampleRate, *udAudioBitrate, *udAudioMetadataTitle, *udAudioMetadataAlbum,
      *udAudioMetadataArtist, *udAudioMetadataGenre, *udAudioMetadataComment, *udAudioMetadataYear;
  ui::TComboBox* cmbAudioDuration;

  // filters
  ui::TGroupBox *gbFilters01, *gbFilters02;
  ui::TToggleSwitch *tsFilenameWildcards, *tsPathWildcards, *tsMinMaxFileDate, *tsMinMaxFileSize;
  ui::TComboBox* cobFilenameWildcards;
  ui::TCheckBox *cbFilenameWildcardsInv, *cbPathWildcardsInv, *cbPathWildcardsKeepTreeStruct, *cbMinMaxFileDateInv,
      *cbMinMaxFileSizeInv;
  ui::TLabel *lFilenameWildcards, *lPathWildcards, *lMinMaxFileDate, *lMinMaxFileSize;
  ui::TLabel *lFilenameWildcardsInv, *lPathWildcardsInv, *lPathWildcardsSupported, *lMinMaxFileDateInv,
      *lMinMaxFileSizeInv;
  ui::TMemo* mPathWildcards;
  ui::TLabeledEdit *leDateFrom, *leDateTo, *lFileSizeMin, *lFileSizeMax;
  ui::TBitBtn *bbDateFrom, *bbDateTo;
  ui::TMonthCalendar* mcMinMaxFileDate;
  ui::TComboBox *cbFileSizeMinUnit, *cbFileSizeMaxUnit;

  // places
  ui::TScrollBox* sbDirs;
  ui::TPaintBox* pbDirs;
  ui::TStringGrid* sgFiles;

  // results page
  ui::TPanel *pScanResultTabs, *pScanResultRight, *pRightRef;
  ui::TImage* imScanResultLeft;

  // settings pages
  ui::TScrollBox* sbParams;
  ui::TPanel* pParams;
  ui::TImage* imParamsLeft;
  ui::TPageControl *pcParams, *pcParamsExpert;
  ui::TTabSheet *tsParamsGeneral, *tsParamsSearch, *tsParamsAdvanced, *tsParamsClouds, *tsParamsExpert;
  ui::TTabSheet *tsParamsExpert0, *tsParamsExpert1, *tsParamsExpert2, *tsParamsExpert3, *tsParamsExpert4;
  ui::TComboBox *cbThemes, *cbDateFormat, *cbMaxThreads, *cbItemDateType;
  ui::TCheckBox *cbAutoHideEmptyGroups, *cbNoSoundEffects, *cbShowHint, *cbShowCellHint, *cbRibbonVisible,
      *cbKeepSystemAwake, *cbCheckNewVersion, *cbIgnoreReadOnly;
  ui::TLabeledEdit *leSleepModeThresholdDuration, *leCsvSeparator;
  ui::TCheckBox *cbIdentifySubGroupsSameContentFileX, *cbIdentifySubGroupsSameContentImage,
      *cbIdentifySubGroupsSameContentVideo, *cbIdentifySubGroupsSameContentAudio, *cbCompareDurationVideo,
      *cbCompareDurationAudio, *cbScanHiddenFolders, *cbScanHiddenFiles, *cbScanArchives, *cbScanSystemFolders,
      *cbFollowJunctionPoints, *cbSpeedVsAccuracy, *cbDisplayGroupsWith1Item;
  ui::TEdit* eTrash;
  ui::TButton *bTrashOpenExplorer, *bTrashEmpty, *bParamsDefault;
  ui::TCheckBox* cbShowParamsExpert;
  ui::TLabeledEdit* leDeleteCacheTooOldDays;
  // cloud services: name and folder edits
  ui::TEdit *eCloudOneDriveName, *eCloudOneDrivePathFilename, *eCloudGoogleDriveName, *eCloudGoogleDrivePathFilename,
      *eCloudDropBoxName, *eCloudDropBoxPathFilename, *eCloudICloudDriveName, *eCloudIcloudDrivePathFilename,
      *eCloudMegaName, *eCloudMegaPathFilename, *eCloudPCloudName, *eCloudPCloudPathFilename, *eCloudBoxName,
      *eCloudBoxPathFilename, *eCloudKDriveName, *eCloudKDrivePathFilename, *eCloudXName, *eCloudXPathFilename;
  // expert pages
  ui::TCheckBox *cbLogLevel3, *cbDebugMode, *cbCrashMode, *cbProcessExcludedFiles, *cbShowExif, *cbShowHiddenShares,
      *cbAlsoDeleteEmptySystemDirs, *cbDuplFoldersFastMode, *cbConfimationQuitWhenResults, *cbRegroupEmptyMetadata,
      *cbArchivesScanArchivesUnalterable, *cbArchivesLikeFolder;
  ui::TButton *bParamsDefaultLowLevel, *bProxy, *bMagNum;
  ui::TComboBox *cbConfirmRemoveDupl, *cbConfirmRemoveAllDupl, *cbConfirmMasterFileReplacement,
      *cbConfirmMove2StorageFolder, *cbConfirmRemoveSystemFiles;
  ui::TMemo* mExcludedFiles;
  ui::TLabeledEdit *leImageMargin100Value, *leSelectionOpenMaxFiles, *leArchivesSizeMax, *leArchivesFileSizeMax,
      *leAutoPurgeCacheFileSize, *leAutoPurgeCacheFileDays, *leMagNum;
  ui::TComboBox *cbImageMargin100Mode, *cbVideoAnalysisMode, *cbArchivesSizeMax, *cbArchivesFileSizeMax,
      *cbAutoPurgeCacheFileSize;

  // help, about, debug
  ui::TImage *imHelpLeft, *imAboutLeft;
  ui::TLabel* lVersionLang;

  // menus
  ui::TPopupMenu *pmFiles, *pmDirs, *pmRibbon, *pmLogs, *pmClearExcludedFiles, *pmSelectParams, *pmClearCaches,
      *pmPathWildcards;
  ui::TMenuItem *miScanConfigDefault, *miProfiles, *miProfilesLoad, *miProfilesManage, *miProfileCurrentUpdate;
  ui::TMenuItem* miPathWildcardsAddFolders;

  // ---- private state of the form
  int32_t ScanCounter = 0;
  bool FirstActivationDone = false;
  uint32_t LastStartTick = 0;
  bool DebugModeFlag = false;
  uint64_t ScanStartTick = 0;
  // The answer of the last close query; read by the preparation threads (closing flag).
  std::atomic<bool> CloseAnswer{false};
  bool FirstPaintDone = false;
  std::vector<ui::TPopupMenu*> PopupMenus;
  // Criteria lists 1-6: properties, identical files, image, video, audio, filter switches.
  std::vector<ui::TControl*> CriteriaLists[6];
  std::unique_ptr<TSensibilitySlider> SensibilitySlider;
  TTreeEx* TreeEx = nullptr;
  TTimerEx* ScanTimer = nullptr;
  TTimerEx* NetRefreshTimer = nullptr;
  std::unique_ptr<TThemeManager> ThemeManager;
  // The tree control's check boxes (the theme gives none yet).
  ui::TImageList* ilTreeExCheckBoxes = nullptr;

  // ---- creation
  void MainCreate();
  void RegistryLoadStep2();
  void RegistrySave();
  void SetDefaultParams();
  void ManageCrashFiles();
  void PrepareWorkingDirectoryStep3();
  void PrepareProfile();
  void PrepareLogsStep2();
  void OnPlacesTreeEvent(TTreeExNode* node, int32_t code);
  void imFondMouseEnter(ui::TObject* sender);
  void pbTipOnStarting1MouseEnter(ui::TObject* sender);
  // Puts the content of the pages on the panels the theme colours (MainLayout.cpp).
  void WrapPagePanels();
  // The tree's check boxes from the theme's pictures (MainTexts.cpp).
  void ApplyTreeCheckBoxPictures();
  void miScanConfigDefaultClick(ui::TObject* sender);
  void SendAppliCrashEventToServer();
  // The search page's dependent controls (mode, kinds, slider, Start, tab captions).
  void UpdateModeControls();

  // ---- search mode and criteria (SearchMode.cpp)
  int32_t GetScanMode() const;
  void SetScanMode(int32_t mode);
  bool IsStartAllowed() const;
  void UpdateCriteriaTabCaption();
  void UpdateFiltersTabCaption();
  void SetStartButtonCaption();
  void AdjustTabFontForLanguage();
  void ShowDateCalendar(ui::TObject* button);
  void pmSelectParamsPopup(ui::TObject* sender);
  void miCriteriaFiltersUnselectAllClick(ui::TObject* sender);
  ui::TMenuItem* miCriteriaFiltersUnselectAll = nullptr;

  // ---- profiles (MainProfiles.cpp)
  // A profile name or a menu caption; 0 on success, else the load's result.
  int32_t LoadProfileByName(const UnicodeString& text);
  // Loads the profile of exactly that name and checks its item.
  int32_t LoadProfileExact(const UnicodeString& name);
  // Wires the search configuration's events (after BuildComponents).
  void WireSearchConfig();
  // Loads the profile an item of the profile menu carries and checks the item.
  int32_t LoadProfileItem(ui::TMenuItem* item);
  void UpdateCurrentProfile(bool ask);
  void miProfileItemClick(ui::TObject* sender);
  void miProfilesManageClick(ui::TObject* sender);
  void miProfileCurrentUpdateClick(ui::TObject* sender);

  // ---- search configuration tab (ScanConfigTab.cpp)
  // A criterion's box: enables its row, then refreshes the page or the criteria caption.
  void CriterionClick(ui::TObject* sender);
  // A filter switch: enables its group, then the filters caption.
  void FilterSwitchClick(ui::TObject* sender);
  void mPathWildcardsChange(ui::TObject* sender);
  // The mode images and their labels.
  void imModeFileXClick(ui::TObject* sender);
  // A kind's label or paint box turns its button over.
  void KindClick(ui::TObject* sender);
  void tsCriteriaShow(ui::TObject* sender);
  void bbDateClick(ui::TObject* sender);
  void mcMinMaxFileDateClick(ui::TObject* sender);
  void mcMinMaxFileDateMouseLeave(ui::TObject* sender);
  void leDateExit(ui::TObject* sender);
  void miPathWildcardsAddFoldersClick(ui::TObject* sender);
  void WireScanConfigTab();

  // ---- theme, fonts and texts (MainTexts.cpp)
  void ApplyTheme(bool reapply);
  void ApplyFontsAndLayout();
  // A component of the form by name; the results page's reference controls ("...Ref") are also
  // found in their holder.
  ui::TComponent* FindNamed(const UnicodeString& name) const;
  void ApplyLanguageTexts();
  ui::TComboBox* cbLang = nullptr;
  ui::TLinkLabel* llWebSite = nullptr;
  // The page controls' own tab drawing, given back when no widget style draws them.
  std::vector<std::function<void(ui::TPageControl*, int, const ui::TRect&, bool)>> TabDrawHandlers;
  // The design font sizes of the six page controls, taken once.
  std::vector<int> PageFontSizes;
  void cbThemesChange(ui::TObject* sender);

  // The slider's handlers on the form.
  void lSensibilityNormalClick(ui::TObject* sender);
  void sSensibilityCursorMouseMove(ui::TObject* sender, ui::TShiftState shift, int x, int y);
  void sSensibilityVertMouseDown(ui::TObject* sender, ui::TMouseButton button, ui::TShiftState shift, int x, int y);

  // The seven rollover labels.
  std::vector<ui::TLabel*> RolloverLabels() const;

  // ---- closing (MainClose.cpp)
  // The close query: asks before results are lost, keeps the answer as the closing flag and stops
  // the network discovery whatever the answer.
  void FormCloseQuery(ui::TObject* sender, bool& canClose);
  // Closes every search, saves the options and purges the cache folders.
  void FormClose(ui::TObject* sender, ui::TCloseAction& action);
  void PurgeFilesInCache();
  // Saves the current profile (mode, places, criteria) and makes it the one the next start loads.
  void RememberSession();
  // True from a close query answered yes (a finishing preparation then posts nothing).
  bool Closing() const { return CloseAnswer.load(); }

  // ---- keyboard shortcuts and the window frame (MainFrame.cpp)
  ui::TPanel* pRibbon = nullptr;
  ui::TMenuItem* miHideRibbon = nullptr;
  // Hands the six page controls their tab drawing and binds the keys and the banner.
  void WireFrame();
  void FormKeyUp(ui::TObject* sender, uint16_t& key, ui::TShiftState shift);
  // F11: normal -> maximised -> borderless full screen -> normal.
  void ToggleFullScreen();
  void cbRibbonVisibleClick(ui::TObject* sender);
  void imgRibbonDblClick(ui::TObject* sender);
  void miHideRibbonClick(ui::TObject* sender);
  // The page behind a tab of pcCriteria (tsFileX has no tab in the similar-media modes).
  ui::TTabSheet* CriteriaPageForTab(int tab) const;
  void DrawPageTab(ui::TPageControl* control, int tab, const ui::TRect& rect, bool active);
  // F5 and the tree's Refresh: the tree of places built again from scratch.
  void ReloadPlacesTree();

  // ---- places panel (MainPlaces.cpp)
  ui::TMenuItem *miDirsOpenExplorer = nullptr, *miDirsAddFiles2List = nullptr, *miDirsClearFiles2List = nullptr,
                *miNetworkScan = nullptr, *miDirsAddHostName = nullptr, *miRemoveHostName = nullptr,
                *miDirsSeparator1 = nullptr, *miDirsUncheckAll = nullptr, *miDirsReLoadTreeEx = nullptr;
  ui::TMenuItem *miFilesOpen = nullptr, *miFilesExplorer = nullptr, *miFilesProperties = nullptr;
  void BuildPlacesPanel();
  // One fixed (header) row unless the grid has a single row.
  void SetFilesGridFixedRow();
  void pmDirsPopup(ui::TObject* sender);
  // The tree menu's captions and items for the node under the mouse (null: none).
  void SetDirsMenuFor(TTreeExNode* node);
  void miDirsOpenExplorerClick(ui::TObject* sender);
  void miDirsAddFiles2ListClick(ui::TObject* sender);
  void miDirsClearFiles2ListClick(ui::TObject* sender);
  void miNetworkScanClick(ui::TObject* sender);
  void miDirsAddHostNameClick(ui::TObject* sender);
  void miRemoveHostNameClick(ui::TObject* sender);
  // A typed server name, with or without its leading "//": a server node and its "//name" entry.
  // False (and nothing changed) for a name that is no host name, one already listed or a node
  // that could not be made.
  bool AddHostName(const UnicodeString& typed);
  // The selected tree node's folder joined with the file list's current row (the full path in
  // the two file-list nodes); empty without a selected node.
  UnicodeString GetSelectedFilePath() const;
  void OpenSelectedFile(const UnicodeString& operation);
  void sgFilesDblClick(ui::TObject* sender);
  void pmFilesPopup(ui::TObject* sender);
  void miFilesOpenClick(ui::TObject* sender);
  void miFilesExplorerClick(ui::TObject* sender);
  void miFilesPropertiesClick(ui::TObject* sender);
  void sgFilesDrawCell(ui::TObject* sender, int col, int row, const ui::TRect& rect, ui::TGridDrawState state);

  // ---- start-up checks and server reports (MainServer.cpp)
  ui::TMemo *mConfigIssues = nullptr, *mMagNum = nullptr;
  ui::TLabel *lReady4Release = nullptr, *lReady4ReleaseWarning = nullptr;
  void BuildServerControls();
  void ConfigIssues();
  void AddConfigIssue(const UnicodeString& issue, const UnicodeString& advice);
  void ShowReleaseWarnings();
  // The service number typed on the expert page: the debug page or the service memo.
  void MagicNumberApply();
  // The first activation (once per run, and only while AS2S allows server messages).
  void FormActivate(ui::TObject* sender);
  void CheckNewVersion();
  void StatNewZkwInstall();
  void PrepareNetServStep2();
  // A worker thread died on `path`: counted always; reported (its extension only) when allowed.
  void SendThreadCrashEventToServer(const UnicodeString& path);
  void SendReport(const UnicodeString& operation, const UnicodeString& request, const AnsiString& last);
  int magNumFontSize_ = 0;

  // ---- small commands (MainCommands.cpp)
  ui::TButton* btTrash = nullptr;
  ui::TPanel* pScanEmptyLeft = nullptr;
  void WireSmallCommands();
  void cbLangChange(ui::TObject* sender);
  // Picks the storage folder: only an empty folder is taken.
  void btTrashClick(ui::TObject* sender);
  void cbShowHintClick(ui::TObject* sender);
  // A click on the tooltips box that leaves it checked resets every tip, switched-off ones too.
  void cbShowHintMouseUp(ui::TObject* sender, ui::TMouseButton button, ui::TShiftState shift, int x, int y);
  void cbAutoHideEmptyGroupsClick(ui::TObject* sender);
  void pcMainChange(ui::TObject* sender);
  void tsScanResultShow(ui::TObject* sender);

  // ---- help page (MainHelp.cpp)
  ui::TScrollBox* sbHelp = nullptr;
  ui::TLabel *lHelpOnline = nullptr, *lHelpVideo = nullptr;
  ui::TImage* imHelpOnline = nullptr;
  ui::TLinkLabel* llHelpUserGuide = nullptr;
  // The video tutorials' (link, picture) pairs while the page is shown.
  std::vector<std::pair<ui::TLinkLabel*, ui::TImage*>> HelpLinks;
  void BuildHelpPage();
  void tsHelpShow(ui::TObject* sender);
  void tsHelpHide(ui::TObject* sender);

  // ---- tips (MainTips.cpp)
  // WM_ShowTip: counts the kind's occasions down and opens its tip when the count runs out.
  void ShowTipAfterCount(int32_t kind);

  // ---- cache and excluded-files maintenance (MainMaintenance.cpp)
  ui::TButton *bClearCacheAll = nullptr, *bClearExcludedFiles = nullptr, *bRefreshExcludedFiles = nullptr,
              *bExcludedFilesAdd2BlackList = nullptr;
  ui::TMenuItem *miClearCacheDbLite = nullptr, *miClearCacheForceSimilarity = nullptr,
                *miClearCacheExcludedFiles = nullptr, *miExcludedFilesClearCrashOnly = nullptr,
                *miExcludedFilesClearProcessingOnly = nullptr, *miExcludedFilesClearBlackListOnly = nullptr;
  // The black-list dialog's folder for the whole run.
  UnicodeString BlackListDefaultFolder;
  void BuildMaintenance();
  void ClearCacheForceSimilarity();
  void ExcludedFilesClearAll();
  void ClearAllCaches(bool ask);
  bool ConfirmCacheClearing();
  void RefreshExcludedFiles();
  void ExcludedFilesAdd2BlackList();

  // ---- settings pages (MainParamsPage.cpp)
  // The service number typed on the service page; 0 until one is typed.
  int64_t ServiceNumber = 0;
  void WireParamsPage();
  void ImageMarginChanged();
  // Empties the storage folder into the trash after the question; refuses a folder that would
  // reach the home, working, system or a searched folder.
  void EmptyStorageFolder();
  bool StorageFolderRefused(const UnicodeString& folder, UnicodeString& why) const;

  // ---- service page (MainDebugPage.cpp)
  ui::TLabeledEdit *leDebugNumberA = nullptr, *leDebugNumberB = nullptr;
  ui::TButton *bDebugXOR = nullptr, *bDebugAND = nullptr, *bHide_tsDebug = nullptr;
  ui::TMemo* mDebugDivers = nullptr;
  // The cache tables' viewers: TF, TISH, TVSH, TASH and TM.
  ui::TStringGrid *sgDebugFiles = nullptr, *sgDebugISH = nullptr, *sgDebugVSH = nullptr, *sgDebugASH = nullptr,
                  *sgDebugMETA = nullptr;
  void BuildDebugPage();
  // 0 XOR, 1 AND, 2 OR of the two hexadecimal entries, written into mDebugDivers.
  void DebugBitCalc(int32_t operation);

  // ---- searches (MainScan.cpp)
  std::unique_ptr<TScanList> ScanList;
  std::unique_ptr<TMainScanHost> ScanHost;
  std::unique_ptr<TMainGridFactory> GridFactory;
  std::unique_ptr<TMainPreparationPlaces> PreparationPlaces;
  // The hidden holder of the templates every search tab copies.
  ui::TPanel* ScanRefs = nullptr;
  std::unique_ptr<TTaskbarProgress> Taskbar;
  int32_t ScanTickCounter = 0;
  // The last keep-awake call (32-bit ticks), set by the first call that passes the switch.
  std::atomic<uint32_t> KeepAwakeTime{0};
  std::atomic<bool> KeepAwakeSet{false};
  // Creation step: the list of searches with its host, templates, grids and pages.
  void CreateScanList();
  void DestroyScanList();
  // Searches and preparations open (hook first); closes them all; their places.
  int32_t OpenSearchCount() const;
  void CloseAllSearches();
  std::vector<UnicodeString> OpenSearchPlaces() const;
  void StartScanRequest(int32_t threads);
  void StartScan(int32_t threads, bool commandLine);
  void OnPrepareDone(TfPrepareGroopPool* preparation, int32_t status);
  void CmdLineAutoStart();
  void OnScanStarted(TScan* search);
  void OnScanTimerTick();
  // Thread-safe: the collection threads call it with force.
  void KeepAwakeTick(bool force);
  void OnScanChangeStatus(TScan* search, int32_t status);
  void OnScanEnded(TScan* search);
  void OnScanClosed(TScan* search);
  void OnScanIdleCheck();
  // The search messages of the window procedure; false for any other message.
  bool HandleScanMessage(platform::UINT msg, platform::WPARAM w, platform::LPARAM l);
  uint32_t NowTick() const;
  // Files dropped on the window (MainDrop.cpp): on the search-files or compare-files node they
  // join its list; elsewhere dropped folders are checked in the tree of places.
  void FormDropFiles(ui::TPoint point, const std::vector<UnicodeString>& paths,
                     const std::vector<UnicodeString>& skipped);
  // WM_DPICHANGED (MainDrop.cpp): the window takes the suggested bounds of its new screen or scale.
  void OnDpiChanged(const ui::TRect& suggested);
  // WM_NetDiscoveryDone: the tree of places takes the discovery's result.
  void OnNetDiscoveryDone();
  // WM_NetRefresh: a discovery nobody asked for, when no search is open, none runs and the last
  // one started longer ago than the NetServ setting PeriodDiscov.
  void OnNetRefresh();
  // The taskbar button's progress (0 to 100).
  void TaskbarProgress(int32_t percent);
  // The sleep-mode countdown after a long search.
  void ShowSleepCountdown();

  ui::TImage* ThemeImage(const UnicodeString& name) override;
  ui::TBitmap* ThemeGlyph(const UnicodeString& name) override;
  ui::TControl* ThemeControl(const UnicodeString& name) override;

 protected:
  void Paint(ui::TCanvas& c) override;
  platform::LRESULT WndProc(platform::UINT msg, platform::WPARAM w, platform::LPARAM l) override;

 private:
  void BuildComponents();
  void BuildSearchPage();
  void BuildCriteria();
  void BuildFilters();
  void BuildParams();
  void RegistryLoadStep2Run(int32_t attempt);
  void ApplyStoredSize();
};

extern TfMain* fMain;
