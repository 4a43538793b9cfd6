// The settings record's start and crash counters, as the reports read them. Declared
// interface: 0 until the settings record is loaded.
#pragma once
#include <cstdint>

int32_t SettingsNumStarts();
int32_t SettingsNumAppliCr();
int32_t SettingsNumThreadCr();
