// The countdown before the computer is put to sleep after a long search: 60 seconds to cancel,
// then the sleep request. The window frees itself when closed or when the count ran out.
// Main thread only.
#pragma once
#include <cstdint>
#include <functional>

#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/StdCtrls.h"

// 1 power off, 2 hibernate, 3 sleep; anything else does nothing. True when the request was sent
// (false: refused or not sent, see platform::GetLastError); the login manager's refusal is
// logged as a Warning when it comes, and the wake-up after a sleep as the wake line.
bool PowerAction(int32_t kind);

class TfSleepMode : public ui::TForm {
 public:
  TfSleepMode(ui::TComponent* owner, const UnicodeString& message);
  ~TfSleepMode() override;
  const char* ClassName() const override { return "TfSleepMode"; }

  void UpdateMessage();
  void tTimerTimer(ui::TObject* sender);
  void bCancelClick(ui::TObject* sender);

  ui::TPanel* pTop;
  ui::TImage* iIcon;
  ui::TLabel* lMessage;
  ui::TButton* bCancel;
  ui::TTimer* tTimer;
  int32_t Remaining = 60;
  UnicodeString Message;

  // Tests: the windows open now, and the power call in place of the system's.
  static int32_t OpenCount();
  static std::function<bool(int32_t kind)> PowerActionForTests;
};
