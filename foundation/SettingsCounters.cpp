/*
 * Answers fixed zeros without reading the settings record or the registry.
 */
#include "foundation/SettingsCounters.h"

int32_t SettingsNumStarts() { return 0; }
int32_t SettingsNumAppliCr() { return 0; }
int32_t SettingsNumThreadCr() { return 0; }
