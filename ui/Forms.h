// Forms, the application object and the screen.
// Threads: main thread only, as every control of the visual layer (Qt widgets live there).
#pragma once
#include <functional>
#include <string>
#include <vector>
#include "ui/Controls.h"

namespace ui {

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
using TBorderIcons = uint8_t;
enum : uint8_t { biSystemMenu = 1, biMinimize = 2, biMaximize = 4, biHelp = 8 };
enum TPosition { poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter,
                 poDesktopCenter, poMainFormCenter, poOwnerFormCenter };
enum TCloseAction { caNone, caHide, caFree, caMinimize };
enum TFormStyle { fsNormal, fsMDIChild, fsMDIForm, fsStayOnTop };
enum TWindowState { wsNormal, wsMinimized, wsMaximized };

class TButton;

// A top-level window. Width and Height are its outer size; the window manager draws its
// decoration outside that rectangle, so the client area is the whole form.
class TForm : public TWinControl {
 public:
  explicit TForm(TComponent* owner);
  ~TForm() override;
  const char* ClassName() const override { return "TForm"; }

  TFormBorderStyle BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(TFormBorderStyle v);
  TBorderIcons BorderIcons() const { return borderIcons_; }
  void SetBorderIcons(TBorderIcons v);
  TPosition Position() const { return position_; }
  void SetPosition(TPosition v) { position_ = v; }
  TFormStyle FormStyle() const { return formStyle_; }
  void SetFormStyle(TFormStyle v);
  TWindowState WindowState() const { return windowState_; }
  void SetWindowState(TWindowState v);
  bool KeyPreview() const { return keyPreview_; }
  void SetKeyPreview(bool v) { keyPreview_ = v; }
  TModalResult ModalResult() const { return modalResult_; }
  void SetModalResult(TModalResult v) { modalResult_ = v; }
  bool Modal() const { return modal_; }
  bool Active() const;
  TWinControl* ActiveControl() const { return activeControl_; }
  void SetActiveControl(TWinControl* c);
  int MinWidth() const { return minW_; }
  int MinHeight() const { return minH_; }
  void SetConstraints(int minWidth, int minHeight);
  void SetAlphaBlend(bool on, uint8_t value = 255);

  void SetVisible(bool v) override;
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Shows the form and runs the message loop until its ModalResult is set and it may close.
  TModalResult ShowModal();
  // Asks OnCloseQuery, runs OnClose and hides or frees the form as the close action says.
  void Close();
  // Frees the form once the events being handled are done.
  void Release();

  std::function<void(TObject*, TCloseAction&)> OnClose;
  std::function<void(TObject*, bool&)> OnCloseQuery;
  TNotifyEvent OnShow, OnHide, OnActivate, OnDeactivate, OnDestroy;

  // Layer internal.
  void WidgetResized(int w, int h) override;
  bool DialogKey(uint16_t key, TShiftState s);
  void WidgetClosing(bool& accept);
  void WidgetActivated(bool active);

 protected:
  void Paint(TCanvas& c) override;
  void CenterOn(TForm* other);

 private:
  bool CloseQuery();
  void ApplyWindowFlags();
  TButton* FindButton(bool wantDefault, TWinControl* in);
  TFormBorderStyle borderStyle_ = bsSizeable;
  TBorderIcons borderIcons_ = biSystemMenu | biMinimize | biMaximize;
  TPosition position_ = poDesigned;
  TFormStyle formStyle_ = fsNormal;
  TWindowState windowState_ = wsNormal;
  bool keyPreview_ = false;
  TModalResult modalResult_ = mrNone;
  bool modal_ = false;
  bool closing_ = false;
  TWinControl* activeControl_ = nullptr;
  int minW_ = 0, minH_ = 0;
};

// Arguments that belong to the toolkit itself ("-platform offscreen", "-style=Fusion",
// "-reverse"...). `takesValue` says whether the next argument is its value.
bool IsToolkitArgument(const std::string& arg, bool* takesValue = nullptr);
// Toolkit arguments handed to the application when it is created (before Initialize).
void SetToolkitArguments(std::vector<std::string> args);

class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;
  // Creates the Qt application and hooks the main-thread queue into its event loop.
  void Initialize();
  bool Initialized() const;
  // Creates a form owned by the application; the first one becomes the main form.
  template <class T>
  void CreateForm(T*& ref) {
    ref = new T(this);
    if (!mainForm_) mainForm_ = ref;
  }
  TForm* MainForm() const { return mainForm_; }
  void SetMainForm(TForm* f) { mainForm_ = f; }
  bool MainFormOnTaskBar() const { return mainFormOnTaskBar_; }
  void SetMainFormOnTaskBar(bool v) { mainFormOnTaskBar_ = v; }
  const UnicodeString& Title() const { return title_; }
  void SetTitle(const UnicodeString& v) { title_ = v; }
  bool Active() const;

  // Shows the main form and runs the message loop until it closes or Terminate.
  void Run();
  void Terminate();
  bool Terminated() const { return terminated_; }
  // Handles what is pending (Qt events and the main-thread queue) and returns.
  void ProcessMessages();
  // Waits for the next event, handles it and what else is pending.
  void HandleMessage();
  // Runs `call` on the main thread from the message loop.
  void QueueCall(std::function<void()> call);

  // The handler of exceptions that escape event handlers; without one, the default box.
  std::function<void(TObject*, const UnicodeString& message)> OnException;
  void HandleException(const UnicodeString& message);
  // Called whenever a form enters its modal loop, after it is shown (tests answer it here).
  std::function<void(TForm*)> OnModalShown;

  // Layer internal.
  void FormFreed(TForm* f);
  void AddPendingRelease(TForm* f);

 private:
  void DoReleases();
  TForm* mainForm_ = nullptr;
  bool mainFormOnTaskBar_ = false;
  bool terminated_ = false;
  bool showingException_ = false;
  UnicodeString title_ = u"Zelkora";
  std::vector<TForm*> releases_;
};
extern TApplication* Application;

class TScreen {
 public:
  int Width() const;
  int Height() const;
  int PixelsPerInch() const;
  int FormCount() const { return int(forms_.size()); }
  TForm* Forms(int i) const { return forms_.at(size_t(i)); }
  TForm* ActiveForm() const;
  // Layer internal.
  std::vector<TForm*> forms_;
};
extern TScreen* Screen;

class TClipboard {
 public:
  UnicodeString AsText() const;
  void SetAsText(const UnicodeString& text);
};
extern TClipboard* Clipboard;

// Keyboard state as of the event being handled (keys seen by the layer's windows; the
// modifier keys from the window system).
bool IsVirtualKeyDown(uint16_t vk);
// Mouse cursor position on the screen.
TPoint MouseCursorPos();
// Width of a vertical scroll bar and of a horizontal scroll bar's arrow.
int VScrollBarWidth();
int HScrollArrowWidth();

// Renders the form (with its children) to a PNG file; false when it cannot be written.
bool RenderToPng(TControl* control, const UnicodeString& path);
// Renders the control into a new 32-bit bitmap of its size (caller frees).
TBitmap* RenderToBitmap(TControl* control);

}  // namespace ui
