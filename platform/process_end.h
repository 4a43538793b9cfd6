// The close-down of a process that ends once its main window is gone: the program itself says
// so at its start. A test that makes and closes windows within one process does not, and its
// close-downs free and close everything as they go.
//
// Once such a process's close-down has begun (its main window closes), what would only give
// memory or a descriptor back to the system, and costs time to give back one by one, is left to
// the process's end: large structures of plain memory (a search's items and groups, the shared
// string pool) are kept, still reachable, and never freed; a descriptor whose closing waits on the
// kernel is closed beside the rest of the close-down. Whatever has another effect (a file, a log
// entry, a thread to stop) is still done: in its place, or, for the last steps that only write
// files, on the close-down's own thread while the window is taken apart, in the order given,
// and always before the process exits.
#pragma once
#include <functional>
#include <memory>

namespace platform {

void SetProcessEndsAtClose(bool ends);
// The main window's close: from here on the process only closes down.
void BeginProcessCloseDown();
// The process ends at close and its close-down has begun.
bool ProcessClosingDown();

// Keeps a block reachable, and never frees it, until the process ends.
void KeepBlockUntilExit(const void* block);

// Frees `p` now, or keeps it until the process ends once the process is closing down.
template <typename T>
void FreeOrKeepUntilExit(std::unique_ptr<T> p) {
  if (p && ProcessClosingDown())
    KeepBlockUntilExit(p.release());
  else
    p.reset();
}

// Closes the descriptors (-1 is skipped): on a thread of its own once the process is closing
// down, else at once.
void CloseBesideCloseDown(int fd1, int fd2 = -1);

// Runs `job` after the jobs given before it, on the close-down's own thread once the process is
// closing down, else at once.
void RunBesideCloseDown(std::function<void()> job);
// Waits until every job given to RunBesideCloseDown is done; later jobs run at once. The
// program's entry calls it before it returns; it also runs at exit.
void FinishCloseDownJobs();

}  // namespace platform
