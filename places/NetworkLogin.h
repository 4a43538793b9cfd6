// The login asked for a file server that refused the kept logins and guest: user, domain,
// password (masked) and whether to keep it with the desktop's network passwords.
#pragma once
#include "platform/secret.h"
#include "platform/text.h"
#include "ui/EditCtrls.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

class TfNetworkLogin : public ui::TForm {
 public:
  TfNetworkLogin(ui::TComponent* owner, const UnicodeString& server);

  ui::TPanel* pTop;
  ui::TLabel* lServer;
  ui::TLabeledEdit* leUser;
  ui::TLabeledEdit* leDomain;
  ui::TLabeledEdit* lePassword;
  ui::TCheckBox* cbRemember;
  ui::TButton* bOk;
  ui::TButton* bCancel;

  // The typed login; the password edit is emptied as it is read.
  void TakeLogin(platform::NetworkLogin& login, bool& remember);

 private:
  void BuildComponents();
};

// Shows the dialog modally (main thread): true with the login when the user confirmed it.
bool ShowNetworkLogin(const UnicodeString& server, platform::NetworkLogin& login, bool& remember);
