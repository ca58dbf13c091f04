#pragma once
// The board's registry (HKEY_LOCAL_MACHINE only), kept in the board folder's `registry` file.
// Names of keys and values are matched without regard to case and keep the case they were
// created with. Results are the board's error numbers: 0 success, 2 missing, 6 key not open,
// 50 no board (so no registry), 87 a bad key path or argument, 112 the change could not be
// written, 234 more data. Every change is on disk when it returns, and no change made at the
// same time by another thread or process of the board is lost.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Types.h"

namespace platform {

enum class Volatile { No, Yes };  // a volatile key (and its subkeys) vanishes at boot

enum RegistryType : u32 {
  kRegNone = 0,
  kRegSz = 1,
  kRegBinary = 3,
  kRegDword = 4,
  kRegMultiSz = 7,
};

class RegistryKey {
 public:
  RegistryKey() = default;
  bool IsOpen() const { return !path_.empty(); }
  const std::u16string& Path() const { return path_; }

  // data may be null to ask for the size; *size is the buffer size in, the value size out
  // (234 when it is too small); type and, with data null, size may be null.
  u32 QueryValue(std::u16string_view name, u32* type, void* data, u32* size) const;
  u32 SetValue(std::u16string_view name, u32 type, const void* data, u32 size);
  u32 DeleteValue(std::u16string_view name);
  u32 Flush();
  void Close() { path_.clear(); }

  // Conveniences over QueryValue and SetValue; a value of another type (or a dword not of 4
  // bytes) gives 87. QueryString stops at the first NUL.
  u32 QueryDword(std::u16string_view name, u32* value) const;
  u32 SetDword(std::u16string_view name, u32 value);
  u32 QueryString(std::u16string_view name, std::u16string* value) const;
  u32 SetString(std::u16string_view name, std::u16string_view value);

 private:
  friend u32 RegistryOpenKey(std::u16string_view, RegistryKey*);
  friend u32 RegistryCreateKey(std::u16string_view, RegistryKey*, Volatile, bool*);
  std::u16string path_;
};

// path is under HKLM, e.g. u"\\SOFTWARE\\Halvion\\RZ500" (a leading `\` is optional); a
// key's Path() has the leading `\` and the case the key was created with. Missing parents
// are created too, not volatile; a key created under a volatile key is volatile.
u32 RegistryOpenKey(std::u16string_view path, RegistryKey* key);
u32 RegistryCreateKey(std::u16string_view path, RegistryKey* key, Volatile kind = Volatile::No,
                      bool* created = nullptr);

// Board side (supervisor at boot): drop every volatile key of a board's registry file and
// set DWORD values under a key (created when missing), outside any application process.
// They take the same lock as the application's changes and are not counted as faults.
bool RegistryDropVolatileKeys(const std::filesystem::path& boardFolder);
bool RegistrySetBoardDword(const std::filesystem::path& boardFolder, std::u16string_view key,
                           std::u16string_view name, u32 value);
// A string value (REG_SZ) the same way; keepExisting leaves a value already there alone.
bool RegistrySetBoardString(const std::filesystem::path& boardFolder, std::u16string_view key,
                            std::u16string_view name, std::u16string_view value, bool keepExisting);

}  // namespace platform
