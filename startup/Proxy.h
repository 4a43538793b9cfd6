// The proxy settings form of the HTTP client.
#pragma once
#include "ui/EditCtrls.h"
#include "ui/Forms.h"
#include "ui/Menus.h"
#include "ui/StdCtrls.h"

class TfProxy : public ui::TForm {
 public:
  explicit TfProxy(ui::TComponent* owner);

  ui::TPanel* pTop;
  ui::TLabeledEdit* leHost;
  ui::TLabeledEdit* lePort;
  ui::TLabeledEdit* leUsername;
  ui::TLabeledEdit* lePassword;
  ui::TCheckBox* cbUseProxy;
  ui::TButton* bOk;
  ui::TButton* bCancel;
  ui::TPopupMenu* pmNone;

  void cbUseProxyClick(ui::TObject* sender);
  // Stores the values when the port is a number from 1 to 65535; otherwise stores nothing,
  // says so and keeps the form open with the port focused.
  void bOkClick(ui::TObject* sender);

 private:
  void BuildComponents();
  void EnableEdits();
};

void ShowProxy();
