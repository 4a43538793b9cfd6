/*
 * Shows a stay-on-top countdown dialog and then asks the platform to put the machine to sleep. The
 * constructor builds the controls, stores the message and enables a one-second timer; each tick
 * lowers Remaining and redraws the label, and the last one stops the timer, calls PowerAction and
 * releases the form. Cancel closes the form instead. PowerAction does not depend on the form and
 * goes to the test hook when one is set.
 */
#include "mainwindow/SleepMode.h"

#include "foundation/Lang.h"
#include "foundation/Logs.h"
#include "foundation/MsgDlg.h"
#include "foundation/ThemesDraw.h"
#include "foundation/ThemesKeys.h"
#include "platform/errors.h"
#include "platform/power.h"
#include "ui/Graphics.h"

std::function<bool(int32_t)> TfSleepMode::PowerActionForTests;

namespace {

const UnicodeString kFile = u"SleepMode.cpp";
int32_t openCount = 0;

}  // namespace

bool PowerAction(int32_t kind) {
  // An installed hook decides for any kind, including those the switch below would turn down.
  if (TfSleepMode::PowerActionForTests) {
    if (!TfSleepMode::PowerActionForTests(kind)) return false;
    // The stand-in's sleep happened at once.
    if (kind == 2 || kind == 3)
      LogIfPresent(kFile, __LINE__, u"tTimerTimer", u"SleepMode", LOG_INFO, u"ZKW wakes from hibernation");
    return true;
  }
  // Neither callback captures anything, so both stay valid if the platform calls them after the
  // form is gone.
  const auto refused = [](bool ok, const std::string& error) {
    if (!ok)
      LogIfPresent(kFile, __LINE__, u"tTimerTimer", u"SleepMode", LOG_WARNING,
                   u"Sleep request refused or failed: " + platform::FromUtf8(error));
  };
  const auto woke = [] {
    LogIfPresent(kFile, __LINE__, u"tTimerTimer", u"SleepMode", LOG_INFO, u"ZKW wakes from hibernation");
  };
  switch (kind) {
    case 1: return platform::ShutdownSystem(refused);
    case 2: return platform::SuspendSystem(true, refused, woke);
    case 3: return platform::SuspendSystem(false, refused, woke);
    default: return false;
  }
}

int32_t TfSleepMode::OpenCount() { return openCount; }

TfSleepMode::TfSleepMode(ui::TComponent* owner, const UnicodeString& message) : ui::TForm(owner) {
  ++openCount;
  SetName(u"fSleepMode");
  SetBorderStyle(ui::bsDialog);
  SetFormStyle(ui::fsStayOnTop);
  SetPosition(ui::poMainFormCenter);
  SetClientWidth(380);
  SetClientHeight(130);
  pTop = new ui::TPanel(this);
  pTop->SetName(u"pTop");
  pTop->SetParent(this);
  pTop->SetBounds(0, 0, 380, 82);
  pTop->SetAlign(ui::alTop);
  pTop->SetBevelOuter(ui::bvNone);
  pTop->SetShowCaption(false);
  iIcon = new ui::TImage(this);
  iIcon->SetName(u"iIcon");
  iIcon->SetParent(pTop);
  iIcon->SetBounds(16, 16, 50, 50);
  {
    ui::TBitmap icon;
    DrawMsgDlgIcon(0, &icon);
    iIcon->Picture()->Assign(&icon);
  }
  lMessage = new ui::TLabel(this);
  lMessage->SetName(u"lMessage");
  lMessage->SetParent(pTop);
  lMessage->SetBounds(80, 16, 284, 50);
  lMessage->SetAlignment(ui::taCenter);
  lMessage->SetWordWrap(true);
  bCancel = new ui::TButton(this);
  bCancel->SetName(u"bCancel");
  bCancel->SetParent(this);
  bCancel->SetBounds(145, 92, 90, 28);
  bCancel->OnClick = [this](ui::TObject* s) { bCancelClick(s); };
  tTimer = new ui::TTimer(this);
  tTimer->SetInterval(1000);
  tTimer->OnTimer = [this](ui::TObject* s) { tTimerTimer(s); };
  OnClose = [](ui::TObject*, ui::TCloseAction& action) { action = ui::caFree; };

  ApplyFontSpec(Font(), ThemeValues.DefaultFont, FONT_PART_ALL, 1.0f);
  LogIfPresent(kFile, __LINE__, u"TfSleepMode", u"SleepMode", LOG_INFO, u"ZKW will hibernate in 60 seconds");
  // The countdown starts at 60 s.
  Message = message;
  Remaining = 60;
  // Colours.
  pTop->SetColor(ThemeValues.ColorMsgBoxTopBack);
  SetColor(ThemeValues.ColorMsgBoxBottomBack);
  // Texts, then the one-second timer.
  UpdateMessage();
  SetCaption(LangText(15004));
  bCancel->SetCaption(LangText(124));
  tTimer->SetEnabled(true);
}

TfSleepMode::~TfSleepMode() {
  // Needed after Cancel, when the countdown has not stopped the timer itself.
  tTimer->SetEnabled(false);
  --openCount;
}

// Message keeps its %0% placeholder and is expanded afresh each time: "Sleep in %0% s" with
// Remaining 42 reads "Sleep in 42 s".
void TfSleepMode::UpdateMessage() { lMessage->SetCaption(StringReplaceAll(Message, u"%0%", IntToStr(Remaining))); }

// The test reads the value before the decrement: 60 becomes 59 and is shown, while 1 becomes 0 and
// falls through, so the request goes out on the 60th tick.
void TfSleepMode::tTimerTimer(ui::TObject*) {
  // One second less; at the end of the countdown, the sleep.
  if (Remaining-- != 1) {
    UpdateMessage();
    return;
  }
  // Stopped first, so that no further tick takes Remaining below 0.
  tTimer->SetEnabled(false);
  LogIfPresent(kFile, __LINE__, u"tTimerTimer", u"SleepMode", LOG_INFO, u"ZKW is hibernating");
  // A refused or failed request says so; only a sleep that happened has a wake-up,
  // logged when the system is back.
  platform::SetLastError(0);
  if (!PowerAction(3)) {
    LogIfPresent(kFile, __LINE__, u"tTimerTimer", u"SleepMode", LOG_WARNING,
                 u"Sleep request refused or failed: " + platform::SystemErrorText(platform::GetLastError()));
  }
  // Reached after a refusal too: the request is made once and not repeated.
  Release();
}

void TfSleepMode::bCancelClick(ui::TObject*) { Close(); }
