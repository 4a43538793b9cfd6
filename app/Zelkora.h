// The program's assembly: the start-up object, the holder form, the start-up sequence with the
// services of the folders below, the main window and its message loop, and what escapes them.
#pragma once
#include <string>
#include <vector>

// Runs the program after the command line was parsed. Exit code: 0 a normal run or an
// uninstall, 1 a start that stopped or a caught exception, 3 another instance runs.
int RunZelkora(const std::vector<std::string>& args);
