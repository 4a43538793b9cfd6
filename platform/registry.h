// The registry: keys and sub-keys with typed values, as the program's settings store.
//
// HKEY_CURRENT_USER lives in an SQLite database, UserConfigFolder()/registry.db, with every write
// committed before it returns. Key and value names compare without regard to case (Unicode simple
// case mapping) and keep the case of their first writing; value names take any character but NUL.
// Key paths separate their components with "\" (they are not file paths). Values enumerate in the
// order in which they were first written.
//
// HKEY_CLASSES_ROOT is read-only: one key ".ext" per extension of the shared MIME database, with
// a "PerceivedType" value where the MIME type maps to one of the words image, video, audio, text
// or document.
//
// One Registry object is one open key. The store behind it is shared by the whole process and
// safe to use from several threads; one object may be shared by threads for reads and writes of
// its open key.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/exception.h"
#include "platform/text.h"

namespace platform {

enum RegDataType : uint32_t {
  REG_NONE = 0,
  REG_SZ = 1,
  REG_EXPAND_SZ = 2,
  REG_BINARY = 3,
  REG_DWORD = 4,
  REG_MULTI_SZ = 7,
  REG_QWORD = 11,
};

enum class RootKey { CurrentUser, ClassesRoot };
enum class RegAccess { Read, All };

// Any registry failure.
class RegistryError : public Exception {
 public:
  using Exception::Exception;
};

// A value that is missing, or stored with another type than the read asks for.
class RegistryValueError : public RegistryError {
 public:
  using RegistryError::RegistryError;
};

// The store itself failed: I/O, a damaged or locked database, a store that refuses writes.
class RegistryStoreError : public RegistryError {
 public:
  RegistryStoreError(UnicodeString message, UnicodeString path)
      : RegistryError(std::move(message)), Path(std::move(path)) {}
  UnicodeString Path;
};

class RegistryStore;

// One value as stored: REG_DWORD data is 4 bytes little-endian, REG_SZ UTF-16LE without a NUL.
struct RegValue {
  UnicodeString Name;
  RegDataType Type = REG_NONE;
  RawBytes Data;
};

class Registry {
 public:
  // Opens the store of the current UserConfigFolder() when the root needs it; raises
  // RegistryStoreError when the store cannot be opened or created.
  explicit Registry(RegAccess access = RegAccess::All, RootKey root = RootKey::CurrentUser);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  RootKey Root() const { return root_; }
  RegAccess Access() const { return access_; }

  // Opens a key: a path starting with "\" from the root, any other from the open key (or the
  // root when none is open). With `canCreate` the missing keys of the path are made (not for a
  // read-only object or root). False when the key does not exist or cannot be made.
  bool OpenKey(const UnicodeString& path, bool canCreate);
  bool OpenKeyReadOnly(const UnicodeString& path);
  // Back to the root; the values then read and write the root key itself.
  void CloseKey();
  bool HasCurrentKey() const { return current_ != 0; }
  // "\"-joined path of the open key from the root, as it was opened ("" for the root).
  const UnicodeString& CurrentPath() const { return currentPath_; }

  bool KeyExists(const UnicodeString& path);
  bool CreateKey(const UnicodeString& path);
  // Deletes the key with every sub-key and value below it. False when it does not exist.
  bool DeleteKey(const UnicodeString& path);

  bool ValueExists(const UnicodeString& name);
  // REG_NONE when the value does not exist.
  RegDataType GetDataType(const UnicodeString& name);

  // Raise RegistryValueError when the value is missing or of another type.
  int32_t ReadInteger(const UnicodeString& name);
  int64_t ReadInt64(const UnicodeString& name);
  RawBytes ReadBinary(const UnicodeString& name);
  std::vector<UnicodeString> ReadMultiString(const UnicodeString& name);
  // REG_SZ or REG_EXPAND_SZ; "" when missing; RegistryValueError for another type.
  UnicodeString ReadString(const UnicodeString& name);

  void WriteInteger(const UnicodeString& name, int32_t value);
  void WriteInt64(const UnicodeString& name, int64_t value);
  void WriteString(const UnicodeString& name, const UnicodeString& value);
  void WriteExpandString(const UnicodeString& name, const UnicodeString& value);
  void WriteBinary(const UnicodeString& name, const RawBytes& value);
  void WriteMultiString(const UnicodeString& name, const std::vector<UnicodeString>& value);
  // False when the value does not exist.
  bool DeleteValue(const UnicodeString& name);

  // With true, value names compare exactly (case kept) in this object's reads, writes and
  // deletes, for keys whose value names are file paths; values written without it are still
  // enumerated but not found by name.
  void SetExactValueNames(bool on) { exactNames_ = on; }

  // Value names of the open key in the order of their first writing; sub-key names likewise.
  std::vector<UnicodeString> GetValueNames();
  std::vector<UnicodeString> GetKeyNames();
  // Every value of the open key with its data, in the order of GetValueNames.
  std::vector<RegValue> GetValues();

 private:
  int64_t Resolve(const UnicodeString& path, bool create, UnicodeString* fullPath,
                  UnicodeString* perceivedOut = nullptr);
  void RequireWrite(const UnicodeString& name) const;
  RawBytes ReadTyped(const UnicodeString& name, RegDataType type, RegDataType alt);
  void Write(const UnicodeString& name, RegDataType type, const RawBytes& data);

  RegAccess access_;
  RootKey root_;
  std::shared_ptr<RegistryStore> store_;
  int64_t rootId_ = 0;
  int64_t current_ = 0;  // 0: the root
  UnicodeString currentPath_;
  bool readOnlyKey_ = false;
  bool exactNames_ = false;
  UnicodeString perceived_;  // HKEY_CLASSES_ROOT: the open extension's word
};

// Path of the store of HKEY_CURRENT_USER: UserConfigFolder() + "/registry.db".
UnicodeString RegistryStorePath();

// Warnings the store could not log itself (a damaged database set aside at open), taken once.
std::vector<UnicodeString> TakeRegistryNotices();

// Overwritten and deleted values leave no copy in the store's files: deleted content is zeroed
// as it goes, and this folds the write-ahead log into the database and empties it.
void ScrubRegistryStore();

// Test hooks.
// With true the open store refuses every write, as a store on a read-only disk does.
void SetRegistryReadOnlyForTest(bool readOnly);
// Opens the store (of the current UserConfigFolder) with synchronous=FULL instead of NORMAL.
void SetRegistryFullSyncForTest(bool full);
// Drops the process's open store, so the next Registry opens it again (for a child process).
void ResetRegistryStoreForTest();
// The MIME globs file behind HKEY_CLASSES_ROOT; empty for the system's.
void SetMimeGlobsFileForTest(const UnicodeString& path);

}  // namespace platform
