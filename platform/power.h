// Power requests through the login manager: keep the system awake, sleep, hibernate, shut down.
//
// While ZELKORA_TEST or CI is set in the environment every request is refused: nothing is
// started, the request is only recorded, and the answer is the one set by
// SetRefusedPowerResult (false by default, last error ERROR_ACCESS_DENIED). Tests read the
// record back with RecordedPowerActions.
#pragma once
#include <cstdint>
#include <vector>

namespace platform {

enum class TPowerAction { KeepAwake, Sleep, Hibernate, Shutdown };

// Keeps the system from idling into sleep for a while (the equivalent of a one-off
// "system required" execution state): holds an idle/sleep inhibitor of the login manager for
// KeepAwakeHoldMs.
constexpr uint32_t KeepAwakeHoldMs = 30000;
bool KeepSystemAwake();
// Ends the keep-awake hold at once (the program's own sleep request must not be blocked by it).
void ReleaseKeepAwake();
// Suspends to memory, or to disk when hibernate is set.
bool SuspendSystem(bool hibernate);
// Powers the machine off.
bool ShutdownSystem();

// True when real power actions are refused (ZELKORA_TEST or CI set).
bool PowerActionsRefused();
// Requests seen while refused, oldest first, and their reset.
std::vector<TPowerAction> RecordedPowerActions();
void ClearRecordedPowerActions();
// Answer of refused requests (tests may drive the success path).
void SetRefusedPowerResult(bool result);

}  // namespace platform
