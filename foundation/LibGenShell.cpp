#include "foundation/LibGenShell.h"

#include <string>

#include "foundation/ExceptionEx.h"
#include "foundation/Logs.h"
#include "platform/desktop.h"
#include "platform/errors.h"
#include "platform/fsutil.h"
#include "platform/messages.h"
#include "platform/process.h"
#include "platform/thread.h"

#define LIBGEN u"LibGen", __LINE__

int32_t RunAndWait(const UnicodeString& program, const std::vector<UnicodeString>& args, bool wait,
                   const AnsiString* input) {
  if (!platform::PathIsFile(program)) {
    platform::SetLastError(platform::ERROR_FILE_NOT_FOUND);
    return -1;
  }
  std::vector<std::string> argv = {platform::ToNativeName(program)};
  for (const auto& a : args) argv.push_back(platform::ToNativeName(a));
  platform::SpawnOptions o;
  o.SearchPath = false;
  o.StdinPipe = input != nullptr;
  int in = -1;
  const int pid = platform::SpawnProcessEx(argv, o, input ? &in : nullptr);
  if (pid < 0) return -1;
  if (input) platform::WriteAndClosePipe(in, *input);
  if (!wait) {
    platform::ReapInBackground(pid);
    return 0;
  }
  return platform::WaitExitStatus(pid);
}

UnicodeString AssocExeForExtension(const UnicodeString& extension) {
  return platform::DefaultApplicationForExtension(extension);
}

bool ExeDefaultProgramForFile(const UnicodeString& file, bool byAssociation) {
  if (byAssociation) {
    const size_t slash = file.rfind(u'/');
    const size_t dot = file.rfind(u'.');
    UnicodeString ext;
    if (dot != UnicodeString::npos && (slash == UnicodeString::npos || dot > slash + 1)) ext = file.substr(dot);
    if (AssocExeForExtension(ext).empty())
      LogIfPresent(LIBGEN, u"ExeDefaultProgramForFile", u"Default program not found!", LOG_WARNING, file, -1);
  }
  return !platform::OpenWithDefaultProgram(file, 200);
}

uint64_t WaitWithMessages(uint32_t ms) {
  const uint64_t end = platform::GetTickCount64() + ms;
  uint64_t now = platform::GetTickCount64();
  while (now < end) {
    platform::ProcessMessages();
    platform::Sleep(100);
    now = platform::GetTickCount64();
  }
  return now;
}
