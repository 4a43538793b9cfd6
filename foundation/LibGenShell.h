// Starting programs, opening files with their default program, waiting with a live user
// interface, and the network servers and shares the machine has mounted.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>
#include "platform/text.h"

// Starts `program` with `args` (one argument each, never a command line) and the null device or,
// with `input`, a pipe fed with those bytes as its standard input. -1 when the program does not
// exist (links followed) or cannot be started (the last error tells); with `wait` its exit code
// (128 + n after signal n), else 0 (the child is reaped when it ends).
int32_t RunAndWait(const UnicodeString& program, const std::vector<UnicodeString>& args, bool wait,
                   const AnsiString* input = nullptr);
// Opens the file with the desktop's default program; true when that program cannot be started.
bool ExeDefaultProgramForFile(const UnicodeString& file, bool byAssociation);
// The desktop-file id of the default application of the extension's type, "" when none.
UnicodeString AssocExeForExtension(const UnicodeString& extension);
// Keeps the main thread's messages flowing for `ms` milliseconds; the last tick count read.
uint64_t WaitWithMessages(uint32_t ms);

// Network resources, as the WNet functions describe them.
enum : uint32_t {
  RESOURCE_GLOBALNET = 2,
  RESOURCETYPE_ANY = 0,
  RESOURCETYPE_DISK = 1,
  RESOURCEDISPLAYTYPE_GENERIC = 0,
  RESOURCEDISPLAYTYPE_SERVER = 2,
  RESOURCEDISPLAYTYPE_SHARE = 3,
  RESOURCEUSAGE_CONNECTABLE = 1,
  RESOURCEUSAGE_CONTAINER = 2,
};

struct NETRESOURCEW {
  uint32_t dwScope = 0;
  uint32_t dwType = 0;
  uint32_t dwDisplayType = 0;
  uint32_t dwUsage = 0;
  UnicodeString lpLocalName;
  UnicodeString lpRemoteName;  // "//server", "//server/share"
  UnicodeString lpComment;
  UnicodeString lpProvider;
};

// One enumeration of network resources below a container (null: the network root). The
// machine's own answers from its network mounts; tests put others in place.
class TWNetEnumeration {
 public:
  virtual ~TWNetEnumeration() = default;
  // 0, or the code of the failure.
  virtual uint32_t Open(uint32_t scope, uint32_t type, uint32_t usage, const NETRESOURCEW* container) = 0;
  // Up to `count` entries into `entries` (0xFFFFFFFF: all that fit) and their number into
  // `count`: 0, or ERROR_NO_MORE_ITEMS at the end, or the code of a failure.
  virtual uint32_t Enum(uint32_t& count, std::vector<NETRESOURCEW>& entries) = 0;
  virtual uint32_t Close() = 0;
  // The extended error of the last call: false when there is none.
  virtual bool LastError(uint32_t& code, UnicodeString& text, UnicodeString& provider) = 0;
};
using TWNetFactory = std::function<std::unique_ptr<TWNetEnumeration>()>;
// Puts another source of enumerations in place (an empty one restores the machine's); the old one.
TWNetFactory SetWNetFactory(TWNetFactory factory);

void WNetErrorText(UnicodeString& result);
bool WNetServerEnum(const NETRESOURCEW* container, std::vector<UnicodeString>& list, int32_t kind, bool includeHidden);
int32_t GetServerEnum(std::vector<UnicodeString>& list);
int32_t GetShareEnum(const UnicodeString& server, std::vector<UnicodeString>& list, bool includeHidden);
// The source of the network mount holding the path ("//srv/share"); "" when it is on none.
AnsiString MappedDriveRemoteName(const AnsiString& drive);
