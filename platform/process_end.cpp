#include "platform/process_end.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

std::atomic<bool> g_endsAtClose{false};
std::atomic<bool> g_closingDown{false};
std::mutex g_keptLock;
// Made once and never freed: the blocks it names stay reachable to the end (a leak checker that
// runs at exit finds them so).
std::vector<const void*>* g_kept = nullptr;

}  // namespace

void SetProcessEndsAtClose(bool ends) {
  g_endsAtClose.store(ends, std::memory_order_relaxed);
  if (!ends) g_closingDown.store(false, std::memory_order_relaxed);
}

void BeginProcessCloseDown() {
  if (g_endsAtClose.load(std::memory_order_relaxed)) g_closingDown.store(true, std::memory_order_relaxed);
}

bool ProcessClosingDown() { return g_closingDown.load(std::memory_order_relaxed); }

void KeepBlockUntilExit(const void* block) {
  if (!block) return;
  std::lock_guard<std::mutex> hold(g_keptLock);
  if (!g_kept) g_kept = new std::vector<const void*>();
  g_kept->push_back(block);
}

void CloseBesideCloseDown(int fd1, int fd2) {
  auto close = [fd1, fd2] {
    if (fd1 >= 0) ::close(fd1);
    if (fd2 >= 0) ::close(fd2);
  };
  if (ProcessClosingDown()) {
    try {
      // The process's exit waits for a close still under way, as it would have for its own.
      std::thread(close).detach();
      return;
    } catch (const std::system_error&) {
      // no thread to be had: closed here
    }
  }
  close();
}

}  // namespace platform
