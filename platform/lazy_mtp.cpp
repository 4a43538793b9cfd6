// The portable-device library is mapped at its first call (platform/lazylib.h).
#include "platform/lazylib.h"

// Makes stubs for the device calls that bind together at the first call of any one. A row's index
// is also its place in the slot table: row 9 jumps through byte offset 72.
#define ZK_LAZY_FUNCTIONS(X)                    \
  X(0, LIBMTP_Clear_Errorstack)                 \
  X(1, LIBMTP_Delete_Object)                    \
  X(2, LIBMTP_Detect_Raw_Devices)               \
  X(3, LIBMTP_Get_Errorstack)                   \
  X(4, LIBMTP_Get_File_To_File_Descriptor)      \
  X(5, LIBMTP_Get_Filemetadata)                 \
  X(6, LIBMTP_Get_Files_And_Folders)            \
  X(7, LIBMTP_Get_Friendlyname)                 \
  X(8, LIBMTP_Get_Storage)                      \
  X(9, LIBMTP_Init)                             \
  X(10, LIBMTP_Open_Raw_Device_Uncached)        \
  X(11, LIBMTP_Release_Device)                  \
  X(12, LIBMTP_destroy_file_t)

// A listed function that this library lacks ends the process at the first call, even when another
// function was called.
ZK_LAZY_LIBRARY_GROUP(gMtp, "libmtp.so.9")
