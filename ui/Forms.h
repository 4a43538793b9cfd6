// Forms, the application object and the screen.
// Threads: main thread only, as every control of the visual layer (Qt widgets live there).
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>
#include "ui/Controls.h"

class QScrollBar;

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
class TScrollBox;

// One scroll bar of a scroll box. Range 0 follows the children (the farthest right or bottom
// edge); a set range holds until it is set to 0 again. Position stays within 0..Range-page.
class TControlScrollBar {
 public:
  int Increment() const { return increment_; }
  void SetIncrement(int v) { increment_ = v < 1 ? 1 : v; }
  int Position() const { return position_; }
  void SetPosition(int v);
  // The range in effect (the set one, or the children's extent).
  int Range() const;
  void SetRange(int v);
  bool Visible() const { return visible_; }
  void SetVisible(bool v);
  // Tracking: the box scrolls while the thumb is dragged, not only when it is let go.
  bool Tracking() const { return tracking_; }
  void SetTracking(bool v);
  // The scroll bar is shown now (visible and the range exceeds the page).
  bool IsScrollBarVisible() const;
  // The part of the range the client area shows.
  int Page() const;

 private:
  friend class TScrollBox;
  TControlScrollBar(TScrollBox* box, bool vertical) : box_(box), vertical_(vertical) {}
  TScrollBox* box_;
  bool vertical_;
  int increment_ = 8;
  int position_ = 0;
  int range_ = 0;
  bool visible_ = true;
  bool tracking_ = false;
};

// A container whose children may extend beyond its client area; its scroll bars move them.
// Children keep their own coordinates; the scroll position offsets where they are shown.
class TScrollBox : public TWinControl {
 public:
  explicit TScrollBox(TComponent* owner);
  ~TScrollBox() override;
  const char* ClassName() const override { return "TScrollBox"; }
  UI_NEW_INSTANCE(TScrollBox)
  TControlScrollBar* VertScrollBar() { return &vert_; }
  TControlScrollBar* HorzScrollBar() { return &horz_; }
  bool BorderNone() const { return borderNone_; }
  void SetBorderNone(bool v) { borderNone_ = v; Invalidate(); }
  int ClientWidth() const override;
  int ClientHeight() const override;
  // A turn of the wheel (120 per notch, positive away from the user) at a client point: the
  // wheel events first; unless one handles it, the vertical bar moves by its increment per
  // notch (the horizontal one with Shift).
  bool DoMouseWheel(TShiftState shift, int wheelDelta, TPoint mousePos);
  std::function<void(TObject*, TShiftState, TPoint, bool&)> OnMouseWheelDown, OnMouseWheelUp;
  // WM_VSCROLL / WM_HSCROLL with SB_LINEUP, SB_LINEDOWN, SB_PAGEUP, SB_PAGEDOWN, SB_TOP, SB_BOTTOM.
  platform::LRESULT WndProc(platform::UINT msg, platform::WPARAM w, platform::LPARAM l) override;

  // Layer internal.
  void ChildChanged(TControl* c) override;
  TPoint ScrollOffset() const override { return {horz_.position_, vert_.position_}; }
  void UpdateScrollBars();
  void ScrollBarMoved(bool vertical, int value);

 protected:
  void Paint(TCanvas& c) override;
  void Resized() override;

 private:
  friend class TControlScrollBar;
  int ChildExtent(bool vertical) const;
  void PlaceChildren();
  TControlScrollBar vert_{this, true};
  TControlScrollBar horz_{this, false};
  bool borderNone_ = true;
  bool updating_ = false;
  ::QScrollBar* vbar_ = nullptr;
  ::QScrollBar* hbar_ = nullptr;
};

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
  // A borderless form in the maximised state is a full-screen window: while shown it covers the
  // whole primary screen, panels included; it gets its bounds from before back when it leaves
  // either state.
  void SetWindowState(TWindowState v);
  bool FullScreen() const { return borderStyle_ == bsNone && windowState_ == wsMaximized; }
  bool KeyPreview() const { return keyPreview_; }
  void SetKeyPreview(bool v) { keyPreview_ = v; }
  TModalResult ModalResult() const { return modalResult_; }
  void SetModalResult(TModalResult v) { modalResult_ = v; }
  bool Modal() const { return modal_; }
  bool Active() const;
  TWinControl* ActiveControl() const { return activeControl_; }
  // Moves the focus: the control left gets OnExit, the new one OnEnter. A focus put back from
  // inside OnExit raises nothing more.
  void SetActiveControl(TWinControl* c);
  // The window's icon from an icon or picture file.
  void SetIconFile(const UnicodeString& path);
  int MinWidth() const { return minW_; }
  int MinHeight() const { return minH_; }
  void SetConstraints(int minWidth, int minHeight);
  void SetAlphaBlend(bool on, uint8_t value = 255);
  bool AlphaBlend() const { return alphaBlend_; }
  uint8_t AlphaBlendValue() const { return alphaBlendValue_; }
  // A window that never takes the focus or activates when shown (a hint above the others).
  bool NoActivate() const { return noActivate_; }
  void SetNoActivate(bool v);
  // The window this one is kept above (the window system's transient parent); it owns nothing
  // and is forgotten when that form goes. Null: none.
  TForm* PopupParent() const { return popupParent_; }
  void SetPopupParent(TForm* f);

  void SetVisible(bool v) override;
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Shows the form and runs the message loop until its ModalResult is set and it may close.
  TModalResult ShowModal();
  // Asks OnCloseQuery, runs OnClose and hides or frees the form as the close action says.
  void Close();
  // Frees the form once the events being handled are done.
  void Release();

  // Files dropped from the desktop: the client point of the drop and the dropped paths
  // (text/uri-list). "file:" URIs give their decoded path, byte for byte; "smb://host/share/p"
  // gives "//host/share/p"; any other URI is left out and listed in `skipped`.
  bool AcceptDropFiles() const { return acceptDropFiles_; }
  void SetAcceptDropFiles(bool v);
  std::function<void(TObject*, TPoint point, const std::vector<UnicodeString>& paths,
                     const std::vector<UnicodeString>& skipped)>
      OnDropFiles;
  // A text/uri-list arriving at the client point (the window system's drop, or a test's).
  void DropUriList(TPoint point, std::string_view uriList);

  std::function<void(TObject*, TCloseAction&)> OnClose;
  std::function<void(TObject*, bool&)> OnCloseQuery;
  TNotifyEvent OnShow, OnHide, OnActivate, OnDeactivate, OnDestroy;

  // Layer internal.
  void WidgetResized(int w, int h) override;
  // The focus reached `c`, a control of this form (from the window system).
  void FocusMovedTo(TWinControl* c);
  void ControlGone(TWinControl* c);
  bool DialogKey(uint16_t key, TShiftState s);
  void WidgetClosing(bool& accept);
  void WidgetActivated(bool active);
  // The window's screen changed, or its scale (logical dots per inch) did: sends WM_DPICHANGED
  // with the suggested bounds (the size scaled by the new dots per inch against the last ones,
  // kept on the work area) as a TRect* in the LPARAM and the dots per inch in both WPARAM words.
  void ScreenScaleChanged(int dpi, const TRect& workArea);
  void SetScreenDpi(int dpi) { screenDpi_ = dpi; }
  int ScreenDpi() const { return screenDpi_; }

 protected:
  void Paint(TCanvas& c) override;
  void CenterOn(TForm* other);

 private:
  bool CloseQuery();
  void ApplyWindowFlags();
  void ApplyPopupParent();
  // Takes the screen's bounds (or gives the saved ones back) as FullScreen says.
  void ApplyFullScreen();
  bool fullScreenApplied_ = false;
  int screenDpi_ = 0;
  TRect normalBounds_{};
  bool acceptDropFiles_ = false;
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
  bool inExit_ = false;
  int minW_ = 0, minH_ = 0;
  bool alphaBlend_ = false;
  uint8_t alphaBlendValue_ = 255;
  bool noActivate_ = false;
  TForm* popupParent_ = nullptr;
  bool popupApplied_ = false;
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
  // The program's cursor over all its windows: crHourGlass or crDefault.
  int Cursor() const { return cursor_; }
  void SetCursor(int v);
  // Layer internal.
  std::vector<TForm*> forms_;

 private:
  int cursor_ = 0;
};
enum : int { crDefault = 0, crHourGlass = -11 };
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
// The system's default beep; while MessageBeepHook is set, it is called instead (tests record).
void MessageBeep(uint32_t type = 0);
extern std::function<void(uint32_t type)> MessageBeepHook;
// Lines one notch of the mouse wheel scrolls (the desktop's setting; 3 by default).
int MouseWheelScrollLines();
// Width of a vertical scroll bar and of a horizontal scroll bar's arrow.
int VScrollBarWidth();
int HScrollArrowWidth();

// Renders the form (with its children) to a PNG file; false when it cannot be written.
bool RenderToPng(TControl* control, const UnicodeString& path);
// Renders the control into a new 32-bit bitmap of its size (caller frees).
TBitmap* RenderToBitmap(TControl* control);

}  // namespace ui
