// The zelkora executable.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/process_end.h"
#include "startup/CmdLine.h"
#include "app/Zelkora.h"
#include "ui/Forms.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  for (const std::string& a : args)
    if (a == "--version") {
      std::puts("zelkora 0.1");
      return 0;
    }
  // The command line comes first: a bad one takes no lock and makes no folder, log or store.
  const sCmdLineResult parsed = ParseCommandLine(args);
  std::fputs(parsed.Out.c_str(), stdout);
  std::fputs(parsed.Err.c_str(), stderr);
  if (parsed.ExitCode >= 0) return parsed.ExitCode;
  ui::SetToolkitArguments(parsed.ToolkitArgs);
  // This process ends with its main window.
  platform::SetProcessEndsAtClose(true);
  const int code = RunZelkora(args);
  platform::FinishCloseDownJobs();
  return code;
}
