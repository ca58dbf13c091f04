#pragma once
// Maps a board path to the host file behind it, with the board's rules: case-insensitive
// components, `\` or `/` separators, no `..`, no link out of its volume, no unknown volume.
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/Text.h"
#include "platform/Types.h"

namespace platform {

// The prefix of Replace temporaries; refused in names and hidden from searches.
inline constexpr std::string_view kTemporaryPrefix = ".~rz~";
constexpr size_t kMaxPath = 260;

struct MappedPath {
  std::string volume;          // "RamDisk", "NandDisk", "Windows", "UsbDisk", "SdDisk"
  std::filesystem::path host;  // the host path (existing components in their stored case)
  bool exists = false;         // the last component exists
  bool readOnlyVolume = false; // \Windows\ for the application
  bool isVolumeRoot = false;
  bool trailingSeparator = false;  // the path ended in a separator: it can only name a folder
};

// Splits and maps path; on failure returns false with the error (2, 3, 123, ...).
bool MapPath(std::u16string_view path, MappedPath* out, u32* error);
// allowWildcards: `*` and `?` accepted in the last component (a search pattern).
bool MapPath(std::u16string_view path, MappedPath* out, u32* error, bool allowWildcards);

// Names compare like the board's file system: ASCII and Latin-1 letters without regard to case.
char16_t FoldNameChar(char16_t c);
bool NamesEqual(std::u16string_view a, std::u16string_view b);
// A host entry name that is a Replace temporary.
bool IsTemporaryName(std::string_view hostName);

}  // namespace platform
