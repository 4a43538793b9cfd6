// The settings record's load and save as logged start-up steps, with the defaults the program
// hands it (settings/RegistrySettings.h).
#pragma once
#include <cstdint>

#include "settings/RegistrySettings.h"

// Fills the record from the store (a logged start-up step taking the next step number). A first
// run writes the full defaults; a damaged group is put back to defaults. When the store fails,
// the full defaults stay in memory, one Error is logged and the start goes on.
void RegistryLoadStep1(int32_t& stepCounter);
// Writes every field (a logged start-up step). Store errors reach the caller.
void RegistrySaveStep1(int32_t& stepCounter);
// The ordinary defaults of the one record, and before them the full layer when `fullReset`.
void SetDefaultRegistryValues(bool fullReset);
// The user's language file and the built-in theme picture key.
const TSettingsDefaults& ProgramSettingsDefaults();
