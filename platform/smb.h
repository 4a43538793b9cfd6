// SMB share lists and share attributes through the SMB client library. Any thread: each call
// makes its own client context (made and freed under one lock), a 10 s time-out per call, no
// debug output. Logins are tried in order: those the desktop keeps for the server, guest, then
// whatever the caller's `ask` gives on access denied (once per call). Passwords pass only
// through the library's login callback.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include "platform/secret.h"

namespace platform::smb {

struct Share {
  std::string Name;
  uint32_t Type = 0;  // 0 disk, 1 printer, 2 device, 3 IPC
  std::string Comment;
};

// Asked on access denied: false to give up. `remember` asks to keep the login.
using AskLogin = std::function<bool(const std::string& server, NetworkLogin& login, bool& remember)>;

struct Target {
  std::string Server;   // the name the user knows
  std::string Address;  // tried when the name does not resolve ("" when unknown)
};

// 0 and the shares of the server, or the errno of the failure (EACCES: no login was taken,
// EHOSTUNREACH, ETIMEDOUT, ENOENT: name not found, ENETUNREACH: refused in a test run).
// `used` (when given) gets the login that worked, for the calls that follow.
int32_t ListShares(const Target& target, std::vector<Share>& shares, const AskLogin& ask = {},
                   NetworkLogin* used = nullptr);
// Whether the root folder of a share carries the DOS hidden bit; false (and the errno) when it
// cannot be read. `login` (when given) is tried first.
bool ShareRootHidden(const Target& target, const std::string& share, bool& hidden, int32_t* error = nullptr,
                     const NetworkLogin* login = nullptr);

// Test runs replace the library: list and hidden-bit functions of their own.
struct Backend {
  std::function<int32_t(const Target&, std::vector<Share>&, const AskLogin&)> List;
  std::function<bool(const Target&, const std::string&, bool&, int32_t*)> RootHidden;
};
Backend SetBackend(Backend backend);
// The server port to use in place of the library's default (0); for servers a test starts.
void SetServerPort(uint16_t port);

}  // namespace platform::smb
