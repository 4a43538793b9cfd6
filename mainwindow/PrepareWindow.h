// The preparation of a search on screen: the folder being walked, the file last handed on, the
// folders and files counted so far, Cancel and Start now. Modeless; it follows its preparation
// and is released when the preparation closes or goes.
// Main thread only.
#pragma once
#include <cstdint>
#include <vector>

#include "ui/Forms.h"
#include "ui/ExtCtrls.h"
#include "ui/StdCtrls.h"

class TfPrepareGroopPool;

class TfPrepareWindow : public ui::TForm {
 public:
  TfPrepareWindow(ui::TComponent* owner, TfPrepareGroopPool* preparation);
  ~TfPrepareWindow() override;
  const char* ClassName() const override { return "TfPrepareWindow"; }

  // Reads the preparation's progress into the labels.
  void UpdateProgress();
  // Cancel: the search is given up (status 2). Start now: the files found so far are searched
  // (status 1). Both act once; the window goes with its preparation.
  void bCancelClick(ui::TObject* sender);
  // The theme's pictures, number font and title colour.
  void ApplyTheme();
  void bStartClick(ui::TObject* sender);
  // The preparation closed or is being freed: the window forgets it and is released.
  void PreparationGone();

  TfPrepareGroopPool* Preparation() const { return preparation_; }

  ui::TLabel* lPath;
  ui::TLabel* lText;
  ui::TLabel* lFolders;
  ui::TLabel* lFoldersValue;
  ui::TLabel* lFiles;
  ui::TLabel* lFilesValue;
  ui::TButton* bCancel;
  ui::TButton* bStart;
  // Reads the counts again while the walk sends no progress (a slow folder).
  ui::TTimer* tRefresh;
  ui::TImage *imNumItems = nullptr, *imNumFiles = nullptr;

  // Tests: the windows open now, oldest first.
  static const std::vector<TfPrepareWindow*>& OpenWindows();

 private:
  TfPrepareGroopPool* preparation_;
};
