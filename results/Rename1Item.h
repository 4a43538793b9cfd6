// The dialog that renames the file of one item. Main thread only.
#pragma once
#include "platform/text.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

class TScanItem;

class TfRename1Item : public ui::TForm {
 public:
  // The caller shows it modally and redraws the grid when the result is OK.
  TfRename1Item(ui::TComponent* owner, TScanItem* item);
  const char* ClassName() const override { return "TfRename1Item"; }

  // Renames to the edit's text; a refused or failed rename shows 13560 and changes nothing.
  // True when the item has its new name.
  bool bRenameClick(ui::TObject* sender);

  ui::TPanel* pTop;
  ui::TLabel* lFilename;
  ui::TEdit* eFilename;
  ui::TButton* bRename;
  ui::TButton* bCancel;

 private:
  TScanItem* item_;
};

// Whether `name` can be one file name in its folder: not empty, ".", ".." and without "/" or NUL.
bool IsSingleFileName(const UnicodeString& name);
