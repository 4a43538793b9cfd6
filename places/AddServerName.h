// The dialog in which the user types the name of a file server to list under Network.
#pragma once
#include "platform/text.h"
#include "ui/EditCtrls.h"
#include "ui/Forms.h"
#include "ui/Menus.h"
#include "ui/StdCtrls.h"

class TfAddServerName : public ui::TForm {
 public:
  TfAddServerName(ui::TComponent* owner, UnicodeString& name);

  ui::TPanel* pTop;
  ui::TLabeledEdit* leServerName;
  ui::TButton* bAdd;
  ui::TButton* bCancel;
  ui::TPopupMenu* pmNone;

  // Add is enabled only for a valid server name (a leading "\\" or "//" taken off).
  void leServerNameChange(ui::TObject* sender);
  void bAddClick(ui::TObject* sender);

 private:
  void BuildComponents();
  UnicodeString& name_;
};

// The typed text with a leading "\\" or "//" taken off, trimmed.
UnicodeString ServerNameOfInput(const UnicodeString& text);
// Shows the dialog modally: 1 (Add, `name` holds the server name) or 2 (Cancel).
int32_t ShowAddServerName(UnicodeString& name);
