// Child processes, always started from an argument vector (never through a shell).
#pragma once
#include <string>
#include <vector>

namespace platform {

// Starts args[0] (searched on PATH) with the null device as its standard handles and no other
// handle of ours. Answers the child's process id, or -1 with the last error set.
int SpawnProcess(const std::vector<std::string>& args);

// Waits for a child started by SpawnProcess; its exit status, or -1 when it did not exit normally.
int WaitProcess(int pid);

// SpawnProcess then WaitProcess: the exit status, or -1 when it could not be started or did not exit.
int RunProcess(const std::vector<std::string>& args);

}  // namespace platform
