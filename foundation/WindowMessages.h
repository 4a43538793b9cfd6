// Every window message number of the program, one number per message across all its windows.
//
// The numbers are WM_USER + n, grouped by the window that receives them:
//   +1 to +9     the small hidden windows of the preparation and of the list of searches
//   +17          a waiting thread's window
//   +33 to +99   the main form
//   +134 to +138 a search's hidden window
//   +233 to +239 a results grid
// The main form's numbers are known outside this header (its tests post them by number): keep
// them. A new message gets a free number here and a row in kWindowMessages; two rows on one
// number do not build.
#pragma once
#include <cstddef>

#include "platform/messages.h"

// The preparation window's own: its device collection has news to show; close the window.
constexpr platform::UINT WM_PrepareProgress = platform::WM_USER + 1;
constexpr platform::UINT WM_PrepareClose = platform::WM_USER + 2;
// The list of searches' window: close the ended searches, once the current event is over.
constexpr platform::UINT WM_CloseCompleted = platform::WM_USER + 3;

// Posted by a waiting thread that has a window and no callback: wParam the handle (0 for a
// time-out), lParam the report kind.
constexpr platform::UINT WM_WaitSignalled = platform::WM_USER + 17;

// The main form's messages.
constexpr platform::UINT WM_ScanChangeStatus = platform::WM_USER + 33;  // wParam the search, lParam its status
constexpr platform::UINT WM_ScanTimerTick = platform::WM_USER + 35;
constexpr platform::UINT WM_ScanClosed = platform::WM_USER + 36;  // wParam the search
// Posted when a preparation gave its search up.
constexpr platform::UINT WM_ScanIdleCheck = platform::WM_USER + 37;
// wParam the preparation window, lParam its final status.
constexpr platform::UINT WM_PrepareDone = platform::WM_USER + 38;
constexpr platform::UINT WM_ShowTip = platform::WM_USER + 40;  // wParam the tip kind
// Carries an entry from another thread (wParam: the sPostedLogEntry, which the receiver frees).
constexpr platform::UINT WM_LogNotify = platform::WM_USER + 48;
// The form posts this to itself at the end of its creation; the window procedure swallows it.
constexpr platform::UINT WM_MainCreated = platform::WM_USER + 64;
// Swallowed by the window procedure; nothing posts them.
constexpr platform::UINT WM_MainSwallowedA = platform::WM_USER + 66;
constexpr platform::UINT WM_MainSwallowedB = platform::WM_USER + 67;
// A discovery run started by NetworkDiscovery has ended.
constexpr platform::UINT WM_NetDiscoveryDone = platform::WM_USER + 73;
constexpr platform::UINT WM_NetRefresh = platform::WM_USER + 80;

// A search's hidden window.
// wParam the threads of a pool, lParam its threads already paused.
constexpr platform::UINT WM_PauseProgress = platform::WM_USER + 134;
constexpr platform::UINT WM_StartPool = platform::WM_USER + 137;  // wParam the pool
constexpr platform::UINT WM_PressDuplFoldersButton = platform::WM_USER + 138;

// A results grid: from its worker threads,
constexpr platform::UINT WM_GridThumbnailReady = platform::WM_USER + 233;  // wParam: the item
constexpr platform::UINT WM_GridThumbnailsIdle = platform::WM_USER + 234;
constexpr platform::UINT WM_GridInfoReady = platform::WM_USER + 235;
constexpr platform::UINT WM_GridExifReady = platform::WM_USER + 236;  // wParam: the item
// and from the search's tab, the grid itself and its animation timer.
constexpr platform::UINT WM_GridFocus = platform::WM_USER + 237;
constexpr platform::UINT WM_GridEqualColWidths = platform::WM_USER + 238;  // wParam: the column
constexpr platform::UINT WM_GridAnimTick = platform::WM_USER + 239;

struct TWindowMessage {
  const char* Name;
  platform::UINT Number;
};

inline constexpr TWindowMessage kWindowMessages[] = {
    {"WM_PrepareProgress", WM_PrepareProgress},
    {"WM_PrepareClose", WM_PrepareClose},
    {"WM_CloseCompleted", WM_CloseCompleted},
    {"WM_WaitSignalled", WM_WaitSignalled},
    {"WM_ScanChangeStatus", WM_ScanChangeStatus},
    {"WM_ScanTimerTick", WM_ScanTimerTick},
    {"WM_ScanClosed", WM_ScanClosed},
    {"WM_ScanIdleCheck", WM_ScanIdleCheck},
    {"WM_PrepareDone", WM_PrepareDone},
    {"WM_ShowTip", WM_ShowTip},
    {"WM_LogNotify", WM_LogNotify},
    {"WM_MainCreated", WM_MainCreated},
    {"WM_MainSwallowedA", WM_MainSwallowedA},
    {"WM_MainSwallowedB", WM_MainSwallowedB},
    {"WM_NetDiscoveryDone", WM_NetDiscoveryDone},
    {"WM_NetRefresh", WM_NetRefresh},
    {"WM_PauseProgress", WM_PauseProgress},
    {"WM_StartPool", WM_StartPool},
    {"WM_PressDuplFoldersButton", WM_PressDuplFoldersButton},
    {"WM_GridThumbnailReady", WM_GridThumbnailReady},
    {"WM_GridThumbnailsIdle", WM_GridThumbnailsIdle},
    {"WM_GridInfoReady", WM_GridInfoReady},
    {"WM_GridExifReady", WM_GridExifReady},
    {"WM_GridFocus", WM_GridFocus},
    {"WM_GridEqualColWidths", WM_GridEqualColWidths},
    {"WM_GridAnimTick", WM_GridAnimTick},
};

// True when no two rows of kWindowMessages share a number.
constexpr bool WindowMessageNumbersDistinct() {
  constexpr size_t n = sizeof(kWindowMessages) / sizeof(kWindowMessages[0]);
  for (size_t i = 0; i < n; ++i)
    for (size_t j = i + 1; j < n; ++j)
      if (kWindowMessages[i].Number == kWindowMessages[j].Number) return false;
  return true;
}
static_assert(WindowMessageNumbersDistinct(), "two window messages share a number");
