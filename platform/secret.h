// Stored secrets (passwords): the desktop's Secret Service when there is one, else kept in memory
// for the running session only. A secret never goes to the registry store, the log or an
// exception text.
#pragma once
#include <string>
#include <vector>
#include "platform/text.h"

namespace platform {

// Keeps `secret` under `name`; true when the Secret Service holds it, false when it lives for this
// session only. An empty secret clears the name.
bool StoreSecret(const UnicodeString& name, const UnicodeString& secret);
// The secret of `name`, "" when none is kept.
UnicodeString LookupSecret(const UnicodeString& name);
void ClearSecret(const UnicodeString& name);
// Whether a Secret Service answers. While ZELKORA_TEST is set, only a private test bus
// (ZELKORA_TEST_PRIVATE_BUS set) is used, never the user's own service.
bool SecretServiceAvailable();

// Network logins as the desktop's file manager keeps them (the network-password attributes:
// protocol, server, user, domain). The password lives for the holder's use only: wipe it.
struct NetworkLogin {
  std::string User;
  std::string Domain;
  std::string Password;
  NetworkLogin() = default;
  NetworkLogin(const NetworkLogin&) = default;
  NetworkLogin(NetworkLogin&&) = default;
  NetworkLogin& operator=(const NetworkLogin&) = default;
  NetworkLogin& operator=(NetworkLogin&&) = default;
  ~NetworkLogin();
};
// The logins kept for protocol and server ("smb", "nas"); none without a Secret Service.
std::vector<NetworkLogin> LookupNetworkLogins(const std::string& protocol, const std::string& server);
// Keeps a login under those attributes; true when the Secret Service took it.
bool StoreNetworkLogin(const std::string& protocol, const std::string& server, const NetworkLogin& login);
// Overwrites the bytes of a text that held a secret and empties it.
void WipeSecret(std::string& s);

}  // namespace platform
