#include "platform/process_end.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>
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

// The close-down's thread and its jobs, in the order given.
struct sJobs {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  bool finished = false;
  std::thread worker;
};

sJobs& Jobs() {
  // Never destroyed: the exit handler that waits for the jobs may run after static destructors.
  static sJobs* jobs = new sJobs();
  return *jobs;
}

void RunJob(const std::function<void()>& job) {
  try {
    job();
  } catch (...) {
    // nobody is left to tell
  }
}

void Work() {
  sJobs& j = Jobs();
  std::unique_lock<std::mutex> l(j.m);
  for (;;) {
    j.cv.wait(l, [&j] { return !j.queue.empty() || j.finished; });
    if (j.queue.empty()) return;
    std::function<void()> job = std::move(j.queue.front());
    j.queue.pop_front();
    l.unlock();
    RunJob(job);
    l.lock();
  }
}

void FinishAtExit() { FinishCloseDownJobs(); }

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

void RunBesideCloseDown(std::function<void()> job) {
  if (!job) return;
  sJobs& j = Jobs();
  {
    std::lock_guard<std::mutex> l(j.m);
    if (ProcessClosingDown() && !j.finished) {
      if (!j.worker.joinable()) {
        try {
          j.worker = std::thread(Work);
          std::atexit(FinishAtExit);
        } catch (const std::system_error&) {
          // no thread to be had: run here, after the jobs before it (none: there is no worker)
        }
      }
      if (j.worker.joinable()) {
        j.queue.push_back(std::move(job));
        j.cv.notify_all();
        return;
      }
    }
  }
  RunJob(job);
}

void FinishCloseDownJobs() {
  sJobs& j = Jobs();
  std::thread worker;
  {
    std::lock_guard<std::mutex> l(j.m);
    j.finished = true;
    j.cv.notify_all();
    worker = std::move(j.worker);
  }
  // The worker runs every job already given before it ends.
  if (worker.joinable()) worker.join();
}

}  // namespace platform
