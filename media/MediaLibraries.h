// FFmpeg and libheif are mapped at the first call of one of their functions.
#pragma once

// Maps them now (a process that is about to limit its own address space, for one).
void LoadMediaLibraries();
// True once they are mapped (by a first call or by LoadMediaLibraries).
bool MediaLibrariesLoaded();
// Called once, on the thread that maps them, right after they are mapped (any call made from it
// reaches the libraries directly). Set before they are mapped.
void SetMediaLibrariesLoadedHook(void (*hook)());
