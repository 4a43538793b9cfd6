// The controls of a search's tab, each a copy of the main window's template of the same name
// with "Ref" at its end. All of them hang below the search's results panel, which frees them.
#pragma once
#include <vector>

namespace ui {
class TActivityIndicator;
class TButton;
class TComponent;
class TImage;
class TLabel;
class TMenuItem;
class TPageControl;
class TPaintBox;
class TPanel;
class TPopupMenu;
class TProgressBar;
class TScrollBox;
class TShape;
class TSpeedButton;
class TStatusBar;
class TTabSheet;
class TTrackBar;
class TWinControl;
}  // namespace ui

// One histogram page of the statistics: page, scroll box, title and its menu.
struct sHistoPage {
  ui::TTabSheet* Page = nullptr;
  ui::TScrollBox* Box = nullptr;
  ui::TLabel* Title = nullptr;
  ui::TPopupMenu* Menu = nullptr;
  ui::TMenuItem* ByVolume = nullptr;
  ui::TMenuItem* ByCount = nullptr;
  ui::TMenuItem* Line = nullptr;
  ui::TMenuItem* Copy = nullptr;
};

struct sScanTabUi {
  ui::TPanel* pRight = nullptr;
  ui::TStatusBar* sbStatus = nullptr;
  ui::TPanel* pJobRunning = nullptr;
  ui::TActivityIndicator* aiJobRunning = nullptr;
  ui::TPanel* pJobRunningRight = nullptr;
  ui::TLabel* lJobRunning = nullptr;
  ui::TButton* bJobCancel = nullptr;  // stops the running file job between two items
  ui::TPanel* pCellHint = nullptr;
  ui::TImage* imCellHint = nullptr;
  ui::TImage* imCellHintLink = nullptr;
  ui::TImage* imCellHintVisible = nullptr;
  ui::TImage* imCellHintReadOnly = nullptr;
  ui::TImage* imCellHintZip = nullptr;
  ui::TPaintBox* pbCellHintIcon = nullptr;
  ui::TLabel* lCellHintFilename = nullptr;
  ui::TLabel* lCellHintFolder = nullptr;
  ui::TLabel* lCellHintSize = nullptr;
  ui::TLabel* lCellHintTime = nullptr;
  ui::TShape* sCellHintSeparator2 = nullptr;
  std::vector<ui::TImage*> CellHintPictures;  // the extra pictures of the cell hint
  ui::TPanel* pLeft = nullptr;
  ui::TImage* imLeft = nullptr;
  ui::TLabel* lNumThreads = nullptr;
  ui::TWinControl* sgExif = nullptr;  // the metadata grid, when the results grid's factory made one
  ui::TSpeedButton* sbPauseContinue = nullptr;
  ui::TSpeedButton* sbStop = nullptr;
  ui::TTrackBar* tbCellsSize = nullptr;
  ui::TSpeedButton* sbFilterFTimage = nullptr;
  ui::TSpeedButton* sbFilterFTvideo = nullptr;
  ui::TSpeedButton* sbFilterFTaudio = nullptr;
  ui::TSpeedButton* sbFilterFiles = nullptr;
  ui::TSpeedButton* sbFilterFolders = nullptr;
  ui::TLabel* lDebug = nullptr;
  ui::TPageControl* pcStats = nullptr;
  ui::TTabSheet* tsStatsFiles = nullptr;
  ui::TPanel* pStatsFiles = nullptr;
  ui::TImage* imStatsFiles = nullptr;
  ui::TLabel *lNumFiles2Scan = nullptr, *lNumFiles2ScanValue = nullptr;
  ui::TLabel *lNumGroupsFiles = nullptr, *lNumGroupsFilesValue = nullptr;
  ui::TLabel *lNumFilesDupl = nullptr, *lNumFilesDuplValue = nullptr;
  ui::TLabel *lVolumeFilesDupl = nullptr, *lVolumeFilesDuplValue = nullptr;
  ui::TLabel *lVolumeRecov = nullptr, *lVolumeRecovValue = nullptr;
  ui::TLabel *lDurationFiles = nullptr, *lDurationFilesValue = nullptr;
  ui::TImage* imNumFiles2Scan = nullptr;
  sHistoPage Histo[2];  // analysed files, duplicates
  ui::TTabSheet* tsStatsFolders = nullptr;
  ui::TPanel* pStatsFolders = nullptr;
  ui::TImage* imStatsFolders = nullptr;
  ui::TLabel *lNumFolders2Scan = nullptr, *lNumFolders2ScanValue = nullptr;
  ui::TLabel *lNumGroupsFolders = nullptr, *lNumGroupsFoldersValue = nullptr;
  ui::TLabel *lNumFoldersDupl = nullptr, *lNumFoldersDuplValue = nullptr;
  ui::TLabel *lVolumeFoldersDupl = nullptr, *lVolumeFoldersDuplValue = nullptr;
  ui::TLabel *lDurationFolders = nullptr, *lDurationFoldersValue = nullptr;
  ui::TProgressBar* pbPausing = nullptr;
  ui::TPanel* pProgress = nullptr;
  ui::TImage* imProgress = nullptr;
  ui::TShape* shProgress = nullptr;
  ui::TLabel* lProgress = nullptr;
  ui::TPopupMenu* pmLeft = nullptr;
  ui::TMenuItem* miLeft = nullptr;
  // The menus styled together: both histogram menus, the side-panel menu, the grid's, the header's.
  std::vector<ui::TPopupMenu*> Menus;
};
