#include "foundation/Logs.h"
#include "foundation/TimerEx.h"
#include "mainwindow/Main.h"
#include "mainwindow/Tip.h"
#include "scan/Scan.h"

namespace {
constexpr uint32_t kStartTipRetryMs = 5000;
constexpr uint32_t kStartTipDelayMs = 1000;
}  // namespace

void TfMain::pbTipOnStarting1MouseEnter(ui::TObject*) {
  // The second entry of the run asks for the first-search tip.
  pbTipOnStarting1->SetTag(pbTipOnStarting1->Tag() + 1);
  if (pbTipOnStarting1->Tag() == 2) PostMessageDelayed(Handle(), WM_ShowTip, 0, 0, kStartTipDelayMs);
}

void TfMain::ShowTipAfterCount(int32_t kind) {
  // Only while hints are on, for a kind that has a count.
  if (!cbShowHint->Checked()) return;
  int32_t* count = TipCountdown(kind);
  if (!count) return;
  // A stored count of 0 or below -1 cannot come from the program: the tip stays off.
  if (*count == 0 || *count < -1) {
    LogIfPresent(u"Main.cpp", __LINE__, u"ShowTipAfterCount",
                 u"Tip countdown out of range: switched off", LOG_WARNING,
                 u"Kind=" + IntToStr(kind) + u"\r\nValue=" + IntToStr(*count), -1);
    *count = -1;
    return;
  }
  if (*count < 0) return;
  // The first tip waits for the search page without using up the occasion.
  if (kind == 0 && pcMain->ActivePage() != tsScanConfig) {
    PostMessageDelayed(Handle(), WM_ShowTip, 0, 0, kStartTipRetryMs);
    return;
  }
  // Each occasion counts down; the tip shows when the count reaches 0.
  const int32_t was = (*count)--;
  if (was != 1) return;
  // Shown now; the next one after ten more occasions.
  *count = 10;
  new TfTip(ui::Application, TipText(kind), count, cbShowHint, FindTipKind(kind)->Picture, 0);
}
