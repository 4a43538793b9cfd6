// FFmpeg and libheif are mapped at the first call of one of their functions.
#pragma once

// Maps them now (a process that is about to limit its own address space, for one).
void LoadMediaLibraries();
