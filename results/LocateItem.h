// The dialog of "Locate a duplicate…": the user types or picks the full path of a file. Main
// thread only.
#pragma once
#include "platform/text.h"
#include "ui/Dialogs.h"
#include "ui/EditCtrls.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

class TfLocateItem : public ui::TForm {
 public:
  // `path` is shown and, when the user presses Locate, receives the edit's text trimmed.
  TfLocateItem(ui::TComponent* owner, UnicodeString& path, bool showHints);
  const char* ClassName() const override { return "TfLocateItem"; }

  void bSearchClick(ui::TObject* sender);
  void bSelectDirClick(ui::TObject* sender);

  ui::TPanel* pTop;
  ui::TLabeledEdit* lePathFilename;
  ui::TButton* bSelectDir;
  ui::TButton* bSearch;
  ui::TButton* bCancel;
  ui::TOpenDialog* od;

 private:
  UnicodeString& path_;
};
