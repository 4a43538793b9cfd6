// Network namespaces for tests of network code: a body runs on a thread of its own that lives
// in a fresh network namespace (loopback up), so the sockets, links and child processes it
// makes never reach the machine's own networks.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace ztest {

// Runs `body` in a new network namespace and waits for it. False (and why) when this machine
// cannot make one; the body then does not run.
bool RunInNetNamespace(const std::function<void()>& body, std::string* why);
// Runs a program (looked up on PATH) with arguments and waits: its exit code, -1 when it could
// not start. Called from a namespace body, it runs in that namespace.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);
// `ip -batch` of the lines given; true when every line succeeded.
bool IpBatch(const std::vector<std::string>& lines);
// True when the program is on PATH.
bool HaveProgram(const std::string& name);

}  // namespace ztest
