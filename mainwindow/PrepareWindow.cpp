#include "mainwindow/PrepareWindow.h"

#include "foundation/Lang.h"
#include "foundation/LibGenControls.h"
#include "foundation/Logs.h"
#include "foundation/ThemesKeys.h"
#include "foundation/ThemesDraw.h"
#include "pools/PrepareGroopPool.h"

namespace {

const UnicodeString kFile = u"PrepareWindow.cpp";
std::vector<TfPrepareWindow*> openWindows;

constexpr int kWidth = 480;
constexpr int kMargin = 16;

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
  SetClientHeight(156);
  ApplyFontSpec(Font(), ThemeValues.DefaultFont, FONT_PART_ALL, 1.0f);
  SetCaption(u"Zelkora");
  const int inner = kWidth - 2 * kMargin;
  lPath = MakeLabel(this, u"lPath", kMargin, 14, inner);
  lText = MakeLabel(this, u"lText", kMargin, 36, inner);
  lFolders = MakeLabel(this, u"lFolders", kMargin, 66, 220);
  lFoldersValue = MakeLabel(this, u"lFoldersValue", kMargin + 230, 66, inner - 230);
  lFiles = MakeLabel(this, u"lFiles", kMargin, 88, 220);
  lFilesValue = MakeLabel(this, u"lFilesValue", kMargin + 230, 88, inner - 230);
  lFolders->SetCaption(LangText(11303));
  lFiles->SetCaption(LangText(11152));
  bStart = new ui::TButton(this);
  bStart->SetName(u"bStart");
  bStart->SetParent(this);
  bStart->SetBounds(kWidth - kMargin - 2 * 104 - 8, 116, 104, 28);
  bStart->SetCaption(LangText(11180));
  bStart->OnClick = [this](ui::TObject* s) { bStartClick(s); };
  bCancel = new ui::TButton(this);
  bCancel->SetName(u"bCancel");
  bCancel->SetParent(this);
  bCancel->SetBounds(kWidth - kMargin - 104, 116, 104, 28);
  bCancel->SetCaption(LangText(124));
  bCancel->SetCancel(true);
  bCancel->OnClick = [this](ui::TObject* s) { bCancelClick(s); };
  // The close box is Cancel; the window itself goes with its preparation.
  OnClose = [this](ui::TObject*, ui::TCloseAction& action) {
    if (preparation_) {
      action = ui::caNone;
      bCancelClick(nullptr);
    } else {
      action = ui::caFree;
    }
  };
  tRefresh = new ui::TTimer(this);
  tRefresh->SetInterval(250);
  tRefresh->OnTimer = [this](ui::TObject*) { UpdateProgress(); };
  tRefresh->SetEnabled(true);
  UpdateProgress();
}

TfPrepareWindow::~TfPrepareWindow() { std::erase(openWindows, this); }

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
  UpdateProgress();
  tRefresh->SetEnabled(false);
  preparation_ = nullptr;
  Hide();
  Release();
}
