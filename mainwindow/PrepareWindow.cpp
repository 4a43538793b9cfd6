/*
 * Shows a running preparation in a small dialog and passes the user's choice back to it. The
 * constructor builds the controls, themes them and starts a timer; at each tick UpdateProgress
 * copies the preparation's two texts and two counts into the labels. Cancel, Start now and the
 * close box call into the preparation and do not free the window themselves. That is done through
 * PreparationGone, which has to be called before the preparation is freed, because the timer and
 * the buttons use the bare pointer preparation_ until it is cleared.
 */
#include "mainwindow/PrepareWindow.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "foundation/Lang.h"
#include "foundation/LibGenControls.h"
#include "foundation/Logs.h"
#include "foundation/ThemesKeys.h"
#include "foundation/ThemesDraw.h"
#include "foundation/Themes.h"
#include "mainwindow/Main.h"
#include "pools/PrepareGroopPool.h"

namespace {

const UnicodeString kFile = u"PrepareWindow.cpp";
// Holds bare pointers, not ownership: the constructor appends and the destructor erases, so an
// entry lasts as long as its window.
std::vector<TfPrepareWindow*> openWindows;

constexpr int kWidth = 480;
constexpr int kMargin = 16;

ui::TImage* MakePicture(ui::TForm* form, const char16_t* name, int x, int y) {
  auto* im = new ui::TImage(form);
  im->SetName(name);
  im->SetParent(form);
  im->SetBounds(x, y, 32, 32);
  im->SetCenter(true);
  return im;
}

// Automatic sizing is off so that the label keeps its width, which UpdateProgress takes as the
// limit when it shortens a text.
ui::TLabel* MakeLabel(ui::TForm* form, const char16_t* name, int x, int y, int w) {
  auto* l = new ui::TLabel(form);
  l->SetName(name);
  l->SetParent(form);
  l->SetAutoSize(false);
  l->SetBounds(x, y, w, 18);
  l->SetCaption(u"");
  return l;
}

}  // namespace

const std::vector<TfPrepareWindow*>& TfPrepareWindow::OpenWindows() { return openWindows; }

TfPrepareWindow::TfPrepareWindow(ui::TComponent* owner, TfPrepareGroopPool* preparation)
    : ui::TForm(owner), preparation_(preparation) {
  openWindows.push_back(this);
  SetName(u"fPrepareGroopPool");
  SetBorderStyle(ui::bsDialog);
  SetPosition(ui::poMainFormCenter);
  SetClientWidth(kWidth);
  SetClientHeight(184);
  ApplyFontSpec(Font(), ThemeValues.DefaultFont, FONT_PART_ALL, 1.0f);
  SetCaption(u"Zelkora");
  const int inner = kWidth - 2 * kMargin;
  lPath = MakeLabel(this, u"lPath", kMargin, 14, inner);
  lText = MakeLabel(this, u"lText", kMargin, 36, inner);
  // The two figures, each behind the theme's picture of it.
  imNumItems = MakePicture(this, u"imNumItems", kMargin, 62);
  imNumFiles = MakePicture(this, u"imNumFiles", kMargin, 100);
  // The captions start at 16 + 44 = 60 and are 186 wide, so they end at 246, where the values
  // begin; 448 - 230 = 218 takes those to the right margin at 464.
  lFolders = MakeLabel(this, u"lFolders", kMargin + 44, 69, 186);
  lFoldersValue = MakeLabel(this, u"lFoldersValue", kMargin + 230, 69, inner - 230);
  lFiles = MakeLabel(this, u"lFiles", kMargin + 44, 107, 186);
  lFilesValue = MakeLabel(this, u"lFilesValue", kMargin + 230, 107, inner - 230);
  // Needs the labels and both pictures to exist already, since it uses them without a test; the
  // buttons are not touched and can follow.
  ApplyTheme();
  lFolders->SetCaption(LangText(11303));
  lFiles->SetCaption(LangText(11152));
  bStart = new ui::TButton(this);
  bStart->SetName(u"bStart");
  bStart->SetParent(this);
  bStart->SetBounds(kWidth - kMargin - 2 * 104 - 8, 144, 104, 28);
  bStart->SetCaption(LangText(11180));
  bStart->OnClick = [this](ui::TObject* s) { bStartClick(s); };
  bCancel = new ui::TButton(this);
  bCancel->SetName(u"bCancel");
  bCancel->SetParent(this);
  bCancel->SetBounds(kWidth - kMargin - 104, 144, 104, 28);
  bCancel->SetCaption(LangText(124));
  bCancel->SetCancel(true);
  bCancel->OnClick = [this](ui::TObject* s) { bCancelClick(s); };
  // The close box is Cancel; the window itself goes with its preparation.
  OnClose = [this](ui::TObject*, ui::TCloseAction& action) {
    // The pointer tells the two cases apart: with a preparation attached the close is refused and
    // turned into Cancel, and once PreparationGone has cleared it a close may free the form.
    if (preparation_) {
      action = ui::caNone;
      bCancelClick(nullptr);
    } else {
      action = ui::caFree;
    }
  };
  tRefresh = new ui::TTimer(this);
  // The limit comes before the cast: a theme value of -1 becomes 10 here, where the cast alone
  // would make it 4294967295.
  tRefresh->SetInterval(uint32_t(std::max<int32_t>(10, ThemeValues.AnimSearchingTimer)));
  tRefresh->OnTimer = [this](ui::TObject*) { UpdateProgress(); };
  tRefresh->SetEnabled(true);
  UpdateProgress();
}

TfPrepareWindow::~TfPrepareWindow() { std::erase(openWindows, this); }

void TfPrepareWindow::ApplyTheme() {
  // The message box's colours: its body for the window, its title colour for the status text.
  SetColor(ThemeValues.ColorMsgBoxBottomBack);
  for (ui::TLabel* l : {lPath, lFolders, lFiles}) l->Font()->SetColor(ThemeValues.ColorMsgBoxBottomFont);
  lText->Font()->SetColor(ThemeValues.ColorMsgBoxTopFont);
  for (ui::TLabel* l : {lFoldersValue, lFilesValue}) ApplyFontSpec(l->Font(), ThemeValues.PrepareGroupPoolNumFont, FONT_PART_ALL, 1.0f);
  if (!fMain || !fMain->ThemeManager) return;
  const UnicodeString folder = CurrentThemeFolder(*fMain->ThemeManager) + u"/Common/PrepareGroupPool/";
  for (auto [image, file] : {std::pair{imNumItems, u"imNumItems.png"}, {imNumFiles, u"imNumFiles.png"}}) {
    try {
      LoadThemePicture(folder + file, image);
    } catch (const std::exception& e) {
      // A theme without the picture leaves it empty; the collection goes on.
      LogIfPresent(kFile, __LINE__, u"ApplyTheme", u"Theme picture not loaded", LOG_WARNING,
                   folder + file + u"\r\n" + platform::FromUtf8(e.what()));
    }
  }
}

void TfPrepareWindow::UpdateProgress() {
  UnicodeString path, text;
  int32_t folders = 0, files = 0;
  if (preparation_) preparation_->ReadProgress(path, text, folders, files);
  // The end of a long path says more than its start.
  ui::TCanvas* canvas = lPath->Canvas();
  lPath->SetCaption(canvas ? FitTextToWidth(canvas, lPath->Width(), path, false) : path);
  lText->SetCaption(canvas ? FitTextToWidth(canvas, lText->Width(), text, false) : text);
  lFoldersValue->SetCaption(IntToStr(folders));
  lFilesValue->SetCaption(IntToStr(files));
}

void TfPrepareWindow::bCancelClick(ui::TObject*) {
  if (!preparation_) return;
  LogIfPresent(kFile, __LINE__, u"bCancelClick", u"Preparation cancelled", LOG_INFO);
  bCancel->SetEnabled(false);
  bStart->SetEnabled(false);
  preparation_->Cancel();
}

void TfPrepareWindow::bStartClick(ui::TObject*) {
  if (!preparation_) return;
  LogIfPresent(kFile, __LINE__, u"bStartClick", u"Search started before the end of the collection", LOG_INFO);
  bCancel->SetEnabled(false);
  bStart->SetEnabled(false);
  preparation_->StartNow();
}

void TfPrepareWindow::PreparationGone() {
  if (!preparation_) return;
  // The last figures are read while the pointer is still set; once it is cleared, the same call
  // would blank the labels. The test above makes a second call do nothing, so Release runs once.
  UpdateProgress();
  tRefresh->SetEnabled(false);
  preparation_ = nullptr;
  Hide();
  Release();
}
