// Power requests through the login manager (org.freedesktop.login1 on the system bus,
// platform/logind.h): keep the system awake, sleep, hibernate, shut down.
//
// While ZELKORA_TEST or CI is set in the environment every request is refused: nothing is
// started, the request is only recorded, and the answer is the one set by
// SetRefusedPowerResult (false by default, last error ERROR_ACCESS_DENIED). Tests read the
// record back with RecordedPowerActions.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

enum class TPowerAction { KeepAwake, Sleep, Hibernate, Shutdown };

// Keeps the system from idling into sleep for a while (the equivalent of a one-off
// "system required" execution state): takes the login manager's idle/sleep block lock when it
// is not held and renews its hold; the lock is closed KeepAwakeHoldMs after the last call.
constexpr uint32_t KeepAwakeHoldMs = 30000;
bool KeepSystemAwake();
// Ends the keep-awake hold at once (the program's own sleep request must not be blocked by it).
void ReleaseKeepAwake();
// The login manager's answer to a request (ok, or its error) and, after a sleep that
// happened, the wake-up. Both come on the main thread.
using TPowerAnswer = std::function<void(bool ok, const std::string& error)>;
// Suspends to memory, or to disk when hibernate is set. Returns at once: true when the request
// was sent (its answer and the wake-up come later), false when it could not be (last error set).
bool SuspendSystem(bool hibernate, TPowerAnswer answer = {}, std::function<void()> woke = {});
// Powers the machine off; returns as SuspendSystem.
bool ShutdownSystem(TPowerAnswer answer = {});

// True when real power actions are refused (ZELKORA_TEST or CI set).
bool PowerActionsRefused();
// Requests seen while refused, oldest first, and their reset.
std::vector<TPowerAction> RecordedPowerActions();
void ClearRecordedPowerActions();
// Answer of refused requests (tests may drive the success path).
void SetRefusedPowerResult(bool result);

}  // namespace platform
