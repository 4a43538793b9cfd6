// The program's own modal message box, with an optional remembered answer.
#pragma once
#include <cstdint>
#include "platform/text.h"
#include "ui/Forms.h"
#include "ui/ImgList.h"
#include "ui/StdCtrls.h"

// Message types.
enum : int32_t { MSG_WARNING = 0, MSG_ERROR = 1, MSG_INFORMATION = 2, MSG_QUESTION = 3 };

class TfMsgDlg : public ui::TForm {
 public:
  TfMsgDlg(ui::TComponent* owner, const UnicodeString& text, int32_t type, int32_t buttonSet,
           int32_t width, ui::TComboBox* rememberCombo);

  ui::TPanel* pTop;
  ui::TImage* iIcon;
  ui::TLabel* lMessage;
  ui::TButton* bOk;
  ui::TButton* bYes;
  ui::TButton* bNo;
  ui::TButton* bCancel;
  ui::TButton* bRetry;
  ui::TButton* bIgnore;
  ui::TComboBox* cbQuestionAlways;
  ui::TImageList* ilIcons;
  ui::TComboBox* RememberCombo;  // the caller's; null when none

  void SetTypeButtons(int32_t type, int32_t buttonSet);
  void SetButtonsTop(int32_t top);
  void cbQuestionAlwaysChange(ui::TObject* sender);
  void FormClose(ui::TObject* sender, ui::TCloseAction& action);

 private:
  void BuildComponents();
};

// Shows the message box and answers the button that closed it (1 OK, 2 Cancel, 4 Retry,
// 5 Ignore, 6 Yes, 7 No, 0 none). -1 for the button set or the width means the default; a
// remember combo whose choice is not "ask" answers at once without showing anything.
int32_t ShowMsgDlg(const UnicodeString& text, int32_t type, int32_t buttonSet = -1, int32_t width = -1,
                   ui::TComboBox* rememberCombo = nullptr);

// Draws the message box icon of `index` (0 warning, 1 information, 2 question, 3 error) into
// a 50 x 50 32-bit bitmap with a transparent background.
void DrawMsgDlgIcon(int index, ui::TBitmap* bmp);
