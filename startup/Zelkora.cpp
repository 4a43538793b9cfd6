#include "startup/Zelkora.h"

#include <cstdio>
#include <exception>

#include "foundation/ExceptionEx.h"
#include "foundation/Lang.h"
#include "foundation/Logs.h"
#include "foundation/MsgDlg.h"
#include "mainwindow/Main.h"
#include "mainwindow/MainScan.h"
#include "platform/exception.h"
#include "platform/instance.h"
#include "startup/CmdLine.h"
#include "startup/InitExe.h"
#include "settings/RegistrySettings.h"
#include "startup/RegistryLoad.h"
#include "ui/StdCtrls.h"
#include "ui/ToolkitMessages.h"

TfFormZezer* fFormZezer = nullptr;

namespace {

ui::TImageList* MakeList(ui::TComponent* owner, const char16_t* name, int size, ui::TColorDepth depth,
                         ui::TDrawingStyle style) {
  auto* l = new ui::TImageList(owner, size, size);
  l->SetName(name);
  l->SetColorDepth(depth);
  l->SetDrawingStyle(style);
  return l;
}

}  // namespace

extern const unsigned char kPopupMenuGridPng[];
extern const size_t kPopupMenuGridPngSize;
extern const unsigned char kCellHintPng[];
extern const size_t kCellHintPngSize;

namespace {

// A strip of square pictures side by side, cut by the list into its images.
void FillFromStrip(ui::TImageList* list, const unsigned char* bytes, size_t size) {
  ui::TPngImage png;
  png.LoadFromBytes(bytes, size);
  ui::TBitmap strip;
  strip.Assign(&png);
  strip.SetAlphaFormat(ui::afDefined);
  list->Add(&strip, nullptr);
}

}  // namespace

void FillPopupMenuGridImages(ui::TImageList* list) { FillFromStrip(list, kPopupMenuGridPng, kPopupMenuGridPngSize); }

void FillCellHintImages(ui::TImageList* list) { FillFromStrip(list, kCellHintPng, kCellHintPngSize); }

void FillFromMenuPictures(ui::TImageList* list, std::initializer_list<int> picks) {
  ui::TImageList all(nullptr, 16, 16);
  FillPopupMenuGridImages(&all);
  for (int pick : picks) {
    ui::TBitmap b(16, 16);
    if (!all.GetBitmap(pick, &b)) continue;
    b.SetAlphaFormat(ui::afDefined);
    if (list->Width() == 16 && list->Height() == 16) {
      list->Add(&b, nullptr);
      continue;
    }
    // Another size: the picture smoothly scaled onto a transparent square.
    ui::TBitmap scaled(list->Width(), list->Height(), ui::pf32bit);
    for (int y = 0; y < scaled.Height(); ++y) {
      uint32_t* row = scaled.ScanLine(y);
      for (int x = 0; x < scaled.Width(); ++x) row[x] = 0;
    }
    scaled.SetTransparent(true);
    scaled.Canvas()->StretchDraw(ui::Rect(0, 0, list->Width(), list->Height()), &b);
    scaled.Canvas()->ReleasePainter();
    scaled.SetAlphaFormat(ui::afDefined);
    list->Add(&scaled, nullptr);
  }
}

TfFormZezer::TfFormZezer(ui::TComponent* owner) : ui::TForm(owner) {
  SetName(u"fFormZezer");
  SetBorderStyle(ui::bsNone);
  using namespace ui;
  ilPopupMenuGrid = MakeList(this, u"ilPopupMenuGrid", 16, cd32Bit, dsNormal);
  FillPopupMenuGridImages(ilPopupMenuGrid);
  ilCellHint = MakeList(this, u"ilCellHint", 16, cd32Bit, dsTransparent);
  FillCellHintImages(ilCellHint);
  ilHelpIcons = MakeList(this, u"ilHelpIcons", 27, cd32Bit, dsTransparent);
  // 0 a video tutorial, 1 the online user's guide.
  FillFromMenuPictures(ilHelpIcons, {kPicturePlayer, kPictureOpen});
  ilScanThumbnailsMasked = MakeList(this, u"ilScanThumbnailsMasked", 256, cd24Bit, dsNormal);
  ilTreeExArrow = MakeList(this, u"ilTreeExArrow", 15, cd32Bit, dsTransparent);
  ilTreeExDirs = MakeList(this, u"ilTreeExDirs", 16, cd32Bit, dsTransparent);
  ilTreeExDirs->SetMasked(false);
  ilPopupSelectParams = MakeList(this, u"ilPopupSelectParams", 16, cd32Bit, dsNormal);
  FillFromMenuPictures(ilPopupSelectParams, {kPictureRefresh, kPictureStorage, kPictureUnselect});
  ilPopupFiles = MakeList(this, u"ilPopupFiles", 16, cd32Bit, dsNormal);
  FillFromMenuPictures(ilPopupFiles, {kPictureOpen, kPictureLocation, kPictureProperties});
  ilPopupDirs = MakeList(this, u"ilPopupDirs", 16, cd32Bit, dsNormal);
  FillFromMenuPictures(ilPopupDirs,
                       {kPictureLocation, kPictureSearchedFiles, kPictureCross, kPictureRefresh, kPictureDesktop,
                        kPictureUnselect});
  SetWidth(0);
  SetHeight(0);
}

UnicodeString ErrorBoxText(const UnicodeString& message) {
  const UnicodeString first = Lang.load() ? LangText(10110) : UnicodeString(u"An error occurred.");
  return first + u"\r\n\r\n\"" + message + u"\"";
}

void ShowErrorBox(const UnicodeString& message) { StartupMessage(ErrorBoxText(message), MSG_ERROR); }

namespace {

// The toolkit's and its libraries' messages: into the log once it exists, never onto stderr.
bool LogToolkitMessage(ui::eToolkitMessage kind, const UnicodeString& text) {
  if (kind == ui::eToolkitMessage::Debug && !Logs) return true;  // not kept for a log to come
  if (!Logs) return false;
  const int32_t level = kind == ui::eToolkitMessage::Debug  ? LOG_DEBUG
                        : kind == ui::eToolkitMessage::Info ? LOG_INFO
                        : kind == ui::eToolkitMessage::Fatal ? LOG_ERROR
                                                             : LOG_WARNING;
  Logs->Log(u"Zelkora", __LINE__, u"ToolkitMessage", u"Toolkit message", level, text, -1);
  return true;
}

}  // namespace

int RunZelkora(const std::vector<std::string>&) {
  ui::RouteToolkitMessages(LogToolkitMessage);
  InitExeObject = new TInitExe();
  fFormZezer = nullptr;
  int code = 0;
  bool caught = false;
  fFormZezer = new TfFormZezer(ui::Application);
  const UnicodeString kZ = u"Zelkora", kOp = u"_tWinMain";
  try {
    ui::Application->Initialize();
    ui::Application->SetMainFormOnTaskBar(true);
    if (InitExe(*InitExeObject)) {
      // From here a termination request closes the main window as the user would.
      // A box open at that moment (also during the main window's creation) ends as Cancel.
      platform::CatchTerminationSignals();
      ui::Application->WatchTerminationSignals([] {
        if (fMain) fMain->Close();
      });
      fMain = nullptr;
      ui::Application->CreateForm(fMain);
      // A request that came while the window was being made.
      if (platform::TerminationRequested())
        ui::Application->QueueCall([] {
          if (fMain) fMain->Close();
        });
      ui::Application->Run();
      // An unattended run whose profile could not be loaded closed itself.
      if (CmdLineOptions.ProfileFailed && CmdLineOptions.AutoClose && IsUnattendedRun()) code = 1;
      // An unattended search that could not start, was aborted or whose end action failed.
      if (UnattendedOutcome.ExitCode != 0) code = UnattendedOutcome.ExitCode;
      RegistrySaveStep1(StepCounter);
    } else {
      code = LastStartStop == StartStop::AlreadyRunning ? 3 : LastStartStop == StartStop::Uninstalled ? 0 : 1;
    }
  } catch (const ExceptionEx& e) {
    caught = true;
    if (Logs) Logs->LogException(e, false);
    ShowErrorBox(e.Message);
  } catch (const platform::Exception& e) {
    caught = true;
    if (Logs) Logs->LogExceptionMessage(kZ, __LINE__, kOp, e, LOG_ERROR, e.Message, -1, false);
    ShowErrorBox(e.Message);
  } catch (const std::exception& e) {
    caught = true;
    const UnicodeString m = platform::FromUtf8(e.what());
    LogIfPresent(kZ, __LINE__, kOp, m, LOG_ERROR, m, -1, false);
    ShowErrorBox(m);
  } catch (...) {
    caught = true;
    LogIfPresent(kZ, __LINE__, kOp, u"Generic exception ...!", LOG_ERROR, {}, -1, false);
    ShowErrorBox(u"Generic exception ...!");
  }
  if (caught) code = 1;
  // The main window's destructor ends with the start-up object; without a main window (a start
  // that stopped or failed) the close-down runs here over what exists.
  if (fMain) {
    delete fMain;
  }
  if (InitExeObject) delete InitExeObject;
  // The holder form's image lists are drawn with until the main window is gone: its close-down
  // still runs the calls its threads left (a folder change redraws the folder tree).
  delete fFormZezer;
  fFormZezer = nullptr;
  return code;
}
