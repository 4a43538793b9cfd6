// The one network discovery object of the program and the start-up step that makes it.
#pragma once
#include <cstdint>
#include "places/NetworkServers.h"

// Null before the start-up step and after the close-down.
extern TNetworkDiscovery* NetworkDiscovery;

// The logged start-up step that makes it from the settings record.
void PrepareNetServStep1(int32_t& stepCounter);
void DestroyNetworkDiscovery();
