// The header of one search on the results page's tab bar: caption, close icon, progress strip
// and context menu.
// Threads: main thread only.
#pragma once
#include <cstdint>

#include "ui/ExtCtrls.h"
#include "ui/Menus.h"
#include "ui/StdCtrls.h"

class TScan;

class TScanTab : public ui::TPanel {
 public:
  // Built on the tab bar, which becomes its parent (not its owner: the search frees it).
  TScanTab(TScan* search, ui::TWinControl* tabBar, int32_t searchNumber);
  explicit TScanTab(ui::TComponent* owner) : ui::TPanel(owner) {}
  ~TScanTab() override;
  const char* ClassName() const override { return "TScanTab"; }

  void Select();
  void Unselect();
  // Select or Unselect after the selected field, without changing it.
  void RestoreLook();
  // Progress shape width := percent x strip width / 100.
  void SetProgress(int32_t percent);
  void ApplyTheme();
  void RefreshCaption();
  UnicodeString GetCaption() const;
  // The menu's captions and visibility for the current state of the search (its pop-up handler).
  void RefreshMenu();

  int32_t SearchNumber = 0;
  int32_t Progress = 0;
  ui::TImage* imBackground = nullptr;
  ui::TLabel* lCaption = nullptr;
  ui::TImage* imClose = nullptr;
  ui::TPanel* pProgress = nullptr;
  ui::TShape* shProgress = nullptr;
  ui::TPopupMenu* pmTab = nullptr;
  ui::TMenuItem* miClose = nullptr;
  ui::TMenuItem* miStop = nullptr;
  ui::TMenuItem* miCloseCompleted = nullptr;
  ui::TMenuItem* miPause = nullptr;
  int32_t FontSize = 11;
  int32_t CaptionTop = 4;
  bool Selected = false;
  TScan* Search = nullptr;

 private:
  void SetBackground(int index);
  void SetCloseIcon(int index);
  void BackgroundClick();
};

// Copies picture `index` of the list into the image (cleared when the list lacks it).
void AssignListPicture(ui::TImage* image, ui::TImageList* list, int index);
