// Window handles, message windows and the main-thread message queue.
//
// Every message window is served by the main thread: PostMessage (any thread) appends to the
// one main-thread queue, and the queue is drained by ProcessMessages / DrainMessageQueue on the
// main thread, either from a test pump (PumpMessagesUntil) or from the GUI event loop, which
// installs a wake-up hook with SetQueueWakeHook and drains the queue when it fires. Synchronize
// and Queue calls of threads (platform/thread.h) travel through the same queue, in order with
// the messages.
//
// The main thread is the thread that loaded the layer (the process's first thread) unless
// MarkMainThread names another one before any message is pumped.
#pragma once
#include <cstdint>
#include <functional>

namespace platform {

struct HWND__;
using HWND = HWND__*;  // opaque number; null is "no window"; never reused within a process
using UINT = uint32_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

// Message numbers keep their Windows values.
constexpr UINT WM_NULL = 0x0000;
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_SETREDRAW = 0x000B;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_HSCROLL = 0x0114;
constexpr UINT WM_VSCROLL = 0x0115;
// Scroll requests (low word of wParam of WM_VSCROLL / WM_HSCROLL).
constexpr WPARAM SB_LINEUP = 0, SB_LINEDOWN = 1, SB_PAGEUP = 2, SB_PAGEDOWN = 3, SB_TOP = 6,
                 SB_BOTTOM = 7;
constexpr UINT WM_LBUTTONUP = 0x0202;
constexpr UINT WM_DROPFILES = 0x0233;
constexpr UINT WM_DPICHANGED = 0x02E0;
constexpr UINT WM_USER = 0x0400;

constexpr uint32_t ERROR_INVALID_WINDOW_HANDLE = 1400;

using TWndProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// Creates a message window whose messages `proc` receives on the main thread. May be called on
// any thread. Never answers null.
HWND CreateMessageWindow(TWndProc proc);
// Destroys the window: IsWindow turns false at once, later posts fail, messages still queued
// for it are dropped (their undelivered handlers run). False when it did not exist.
bool DestroyWindow(HWND window);
bool IsWindow(HWND window);

// Runs when a posted message will never reach its window procedure (the window was gone at the
// post, or was destroyed before the message was dispatched). Used to free a heap record that
// travels in a parameter: the receiver owns the record when the message is delivered, the
// handler when it is not. Runs exactly once or not at all, on whichever thread found out
// (the posting thread, the destroying thread or the main thread); it must only release.
using TUndelivered = std::function<void()>;

// Appends the message to the main-thread queue; any thread. False, with last error
// ERROR_INVALID_WINDOW_HANDLE, when the window does not exist; then `undelivered` has already
// run. Messages are dispatched in the order they were posted.
bool PostMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam, TUndelivered undelivered = {});
inline bool PostMessageW(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  return PostMessage(window, msg, wParam, lParam);
}

// Calls the window procedure at once and answers its result; main thread only (throws
// platform::Exception elsewhere). 0 with ERROR_INVALID_WINDOW_HANDLE when there is no window.
LRESULT SendMessage(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);

// Names the calling thread as the main thread.
void MarkMainThread();
bool IsMainThread();

// Dispatches what is pending in the main-thread queue at the time of the call (messages and
// Synchronize/Queue calls, in order; what those post is left for the next call). Main thread
// only; elsewhere it does nothing. Answers the number of entries dispatched.
int ProcessMessages();
// A nested pump for code that runs inside a synchronised call: dispatches the posted messages
// pending at the time of the call, in order, but leaves Synchronize/Queue calls and WM_CLOSE
// messages queued where they are, for the outer pump. Main thread only. Answers the number of
// messages dispatched.
int ProcessPostedMessages();
// The same, for the GUI event loop to call when the wake-up hook fired.
int DrainMessageQueue();
// Pumps until pred() holds or timeoutMs passed (INFINITE: no limit); answers pred()'s last value.
// For tests and modal waits on the main thread.
bool PumpMessagesUntil(const std::function<bool()>& pred, uint32_t timeoutMs);
// Pumps for about `ms` milliseconds.
void PumpMessagesFor(uint32_t ms);
// True when the main-thread queue holds anything.
bool HasPendingMessages();

// Called (from the posting thread, outside any lock of the layer) when an entry is appended to
// the main-thread queue and no wake-up is outstanding, so that an event loop can schedule
// DrainMessageQueue on the main thread. A wake-up is outstanding from the call until the next
// drain starts; posts in between share it. An empty function removes the hook. The hook must
// not block.
void SetQueueWakeHook(std::function<void()> hook);

namespace detail {
// Appends a call to the main-thread queue (used by TThread::Synchronize and TThread::Queue).
void EnqueueCall(std::function<void()> call);
// Runs the pending calls only (not messages), in order; main thread. Answers how many ran.
int ProcessPendingCalls();
// Waits on the main thread until done() holds, running queued calls meanwhile.
void WaitRunningCalls(const std::function<bool()>& done);
// Wakes a WaitRunningCalls that waits for a state change.
void NotifyMainWaiters();
}  // namespace detail

}  // namespace platform
