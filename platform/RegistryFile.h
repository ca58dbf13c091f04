#pragma once
// The contents of a board's registry file: its keys in file order, each with its values,
// read strictly from the file's text and written back in one canonical form.
#include <string>
#include <string_view>
#include <vector>

#include "platform/Types.h"

namespace platform {

struct RegistryValue {
  std::u16string name;
  u32 type = 0;
  std::vector<u8> data;
};

struct RegistryKeyRecord {
  std::u16string path;  // components joined by `\`, no leading `\`, case as created
  bool isVolatile = false;
  std::vector<RegistryValue> values;
};

class RegistryFile {
 public:
  // A line that cannot be read is skipped with one debug line; everything else is kept.
  // Missing parent keys are added, and a key under a volatile key is volatile.
  static RegistryFile Parse(std::string_view text);
  std::string Format() const;

  // path in the form of RegistryKeyRecord::path; names match without regard to case.
  RegistryKeyRecord* FindKey(std::u16string_view path);
  // Adds a missing key and its missing parents (the parents not volatile); a key under a
  // volatile key is volatile whatever isVolatile says.
  RegistryKeyRecord& AddKey(std::u16string_view path, bool isVolatile);
  // Removes every volatile key; false when there was none.
  bool DropVolatileKeys();
  const std::vector<RegistryKeyRecord>& Keys() const { return keys_; }

  static RegistryValue* FindValue(RegistryKeyRecord& key, std::u16string_view name);
  // Sets or replaces a value, keeping the name's case as first given.
  static void SetValue(RegistryKeyRecord& key, std::u16string_view name, u32 type,
                       std::vector<u8> data);
  static bool SameName(std::u16string_view a, std::u16string_view b);
  // Strips one leading and one trailing `\`; false for an empty path, an empty component, a
  // component over 255 characters, a control character or an unpaired surrogate (the file
  // keeps key names unescaped).
  static bool NormalizeKeyPath(std::u16string_view path, std::u16string* normalized);

 private:
  // The index of the key a key line names (merged with an earlier line of the same key),
  // or -1 with *error set.
  int ParseKeyLine(std::string_view line, const char** error);
  void AddParentsAndInheritVolatile();

  std::vector<RegistryKeyRecord> keys_;
};

}  // namespace platform
