// The tip window: a short text with a picture, shown on top of the main window, that can switch
// its own tip off or every tip. Modeless; several may be open; each frees itself when closed.
// Main thread only.
#pragma once
#include <cstdint>
#include "platform/text.h"
#include "ui/ExtCtrls.h"
#include "ui/Forms.h"
#include "ui/ImgList.h"
#include "ui/StdCtrls.h"

class TfTip : public ui::TForm {
 public:
  // `countdown` (the tip's count in the settings, or null) becomes -1 when the user hides this
  // tip; `showHint` (the main window's tooltips box, or null) follows "hide all". `picture` is
  // an index into ilTip (-1: none); `delayMs` 0 shows the window at once.
  TfTip(ui::TComponent* owner, const UnicodeString& text, int32_t* countdown, ui::TCheckBox* showHint,
        int32_t picture, uint32_t delayMs);
  const char* ClassName() const override { return "TfTip"; }

  ui::TPanel* pTop;
  ui::TImage* imIconTip;
  ui::TLabel* lInfo;
  ui::TImage* imTip;
  ui::TButton* bOk;
  ui::TCheckBox *cbDoNotShowThisTipAgain, *cbShowDoNotShowAnyHintAgain;
  ui::TImageList* ilTip;
  ui::TTimer* tShow;
  ui::TBalloonHint* bhTip;

  void FormShow(ui::TObject* sender);
  void FormClose(ui::TObject* sender, ui::TCloseAction& action);
  void bOkClick(ui::TObject* sender);
  void tShowTimer(ui::TObject* sender);

 private:
  void BuildComponents();
  int32_t* countdown_;
  ui::TCheckBox* showHint_;
  UnicodeString text_;
};

// The tip kinds the main window counts (WM_ShowTip's wParam).
struct TTipKind {
  int32_t Kind;
  int32_t TextId;
  int32_t Picture;
};
// The tip of a kind, null for a kind without a tip.
const TTipKind* FindTipKind(int32_t kind);
// The countdown of a kind in the settings, null for a kind without a tip.
int32_t* TipCountdown(int32_t kind);
// The tip's text as shown.
UnicodeString TipText(int32_t kind);
