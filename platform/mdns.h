// The SMB servers that announce themselves by mDNS/DNS-SD ("_smb._tcp" in "local"), through the
// Avahi daemon. Any thread; each call has its own connection.
#pragma once
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>
#include "platform/text.h"

namespace platform {

// Browses until the daemon has reported all it knows and every announcement is resolved, or
// 5 s passed, or `stop` answers true (asked every 100 ms). `found` gets (host name, IPv4 text)
// pairs, one per announcement. False with "Avahi error=<code>. <text>" and the code when there
// is no daemon (or the browse failed). In a test run only a daemon of the test's own network
// namespace on its private system bus is asked.
bool BrowseSmbServers(std::vector<std::pair<UnicodeString, UnicodeString>>& found, UnicodeString& error,
                      int32_t& code, const std::function<bool()>& stop);

}  // namespace platform
