// Stored secrets (passwords): the desktop's Secret Service when there is one, else kept in memory
// for the running session only. A secret never goes to the registry store, the log or an
// exception text.
#pragma once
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

}  // namespace platform
