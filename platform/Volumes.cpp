/*
 * Resolves a board path to a host path, starting at a volume's folder and matching one component
 * at a time against what the disk really holds. MapPath first splits the path and checks every
 * name, then finds the volume, then walks down with FindEntry, so a bad name is refused before any
 * folder is read. Names are compared through NamesEqual, which makes the lookup blind to case.
 * Only a true return makes the result usable, since a refusal can leave some of its fields filled
 * in.
 */
#include "platform/Volumes.h"

#include <dirent.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <vector>

#include "platform/Board.h"
#include "platform/Errors.h"

namespace platform {

namespace {

struct VolumeInfo {
  std::u16string_view name;
  std::string_view folder;
};

// A volume is there while its folder is: a failed NAND disk or a removed card has none.
constexpr std::array<VolumeInfo, 5> kVolumes{{
    {u"RamDisk", "RamDisk"},
    {u"NandDisk", "NandDisk"},
    {u"Windows", "Windows"},
    {u"UsbDisk", "UsbDisk"},
    {u"SdDisk", "SdDisk"},
}};

enum class EntryKind { Missing, File, Folder, Refused };

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool IsWildcard(char16_t c) { return c == u'*' || c == u'?'; }

// Lets a caller store the code and return false in one statement; error may be null.
bool Refuse(u32* error, u32 code) {
  if (error) *error = code;
  return false;
}

// The name rules of one component; wildcards only where a search pattern may hold them.
bool IsValidComponent(std::u16string_view name, bool wildcards) {
  if (name.empty() || name == u"." || name == u"..") return false;
  for (char16_t c : name) {
    if (c < 0x20 || c == 0x7F) return false;
    if (IsWildcard(c)) {
      if (!wildcards) return false;
      continue;
    }
    if (std::u16string_view(u"<>:\"|").find(c) != std::u16string_view::npos) return false;
  }
  std::u16string prefix(kTemporaryPrefix.begin(), kTemporaryPrefix.end());
  // Compared without regard to case, so ".~RZ~x" is refused as well.
  return !(name.size() >= prefix.size() && NamesEqual(name.substr(0, prefix.size()), prefix));
}

EntryKind KindOf(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return EntryKind::File;
  if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
  return EntryKind::Refused;  // links lead out of the volume; pipes and devices are no files
}

// Finds name in the host folder: the exact spelling first, else any spelling that differs
// only in case (the first in byte order, so the choice is stable).
EntryKind FindEntry(const std::filesystem::path& folder, std::u16string_view name,
                    std::string* stored) {
  std::string exact = Utf16ToUtf8(name);
  struct stat st {};
  // lstat does not follow a link, so KindOf sees the link itself and refuses it.
  if (::lstat((folder / exact).c_str(), &st) == 0) {
    *stored = exact;
    return KindOf(st);
  }
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return EntryKind::Missing;
  std::vector<std::string> matches;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view host = entry->d_name;
    if (host == "." || host == "..") continue;
    if (NamesEqual(Utf8ToUtf16(host), name)) matches.emplace_back(host);
  }
  ::closedir(dir);
  if (matches.empty()) return EntryKind::Missing;
  std::string first = matches.front();
  // With "a.TXT" and "A.txt" on the disk, "a.txt" finds "A.txt", because A sorts before a whatever
  // order readdir gives.
  for (const auto& m : matches)
    if (m < first) first = m;
  if (::lstat((folder / first).c_str(), &st) != 0) return EntryKind::Missing;
  *stored = first;
  return KindOf(st);
}

}  // namespace

bool MapPath(std::u16string_view path, MappedPath* out, u32* error) {
  return MapPath(path, out, error, false);
}

bool MapPath(std::u16string_view path, MappedPath* out, u32* error, bool allowWildcards) {
  *out = MappedPath{};
  Board* board = CurrentBoard();
  if (!board) return Refuse(error, kErrorPathNotFound);
  if (path.size() > kMaxPath) return Refuse(error, kErrorInvalidName);
  if (path.empty() || !IsSeparator(path.front())) return Refuse(error, kErrorInvalidName);

  std::vector<std::u16string_view> parts;
  size_t start = 1;
  // The <= yields an empty last part after a closing separator: "\RamDisk\a\" splits into RamDisk,
  // a and an empty part. Only one such part is dropped below, so "\RamDisk\\a" fails on its empty
  // middle name.
  while (start <= path.size()) {
    size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  if (parts.size() > 1 && parts.back().empty()) {
    out->trailingSeparator = true;
    parts.pop_back();
  }
  if (parts.size() == 1 && parts.front().empty()) return Refuse(error, kErrorPathNotFound);
  for (size_t i = 0; i < parts.size(); ++i) {
    // A pattern may stand neither in the volume's name nor before a closing separator.
    bool patternPart = allowWildcards && i > 0 && i + 1 == parts.size() && !out->trailingSeparator;
    if (!IsValidComponent(parts[i], patternPart)) return Refuse(error, kErrorInvalidName);
  }

  const VolumeInfo* volume = nullptr;
  for (const auto& v : kVolumes)
    if (NamesEqual(v.name, parts.front())) volume = &v;
  if (!volume) return Refuse(error, kErrorPathNotFound);
  std::filesystem::path host = board->VolumeFolder(volume->folder);
  std::error_code ec;
  if (!std::filesystem::is_directory(host, ec)) return Refuse(error, kErrorPathNotFound);
  out->volume = std::string(volume->folder);
  out->readOnlyVolume = volume->folder == "Windows";

  EntryKind kind = EntryKind::Folder;
  for (size_t i = 1; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    std::u16string_view name = parts[i];
    // A pattern is joined without a lookup, and exists stays false.
    if (last && name.find_first_of(u"*?") != std::u16string_view::npos) {
      host /= Utf16ToUtf8(name);
      out->host = std::move(host);
      return true;
    }
    std::string stored;
    kind = FindEntry(host, name, &stored);
    if (kind == EntryKind::Refused) return Refuse(error, kErrorAccessDenied);
    // Only the last component may be missing: the call then succeeds with exists false and the
    // name as given, which lets a caller tell a new name from a bad path.
    if (kind == EntryKind::Missing) {
      if (!last) return Refuse(error, kErrorPathNotFound);
      host /= Utf16ToUtf8(name);
      out->host = std::move(host);
      return true;
    }
    if (!last && kind != EntryKind::Folder) return Refuse(error, kErrorPathNotFound);
    host /= stored;
  }
  // kind is still Folder when the path names just a volume, as the loop did not run.
  if (out->trailingSeparator && kind != EntryKind::Folder) return Refuse(error, kErrorInvalidName);
  out->host = std::move(host);
  out->exists = true;
  out->isVolumeRoot = parts.size() == 1;
  return true;
}

char16_t FoldNameChar(char16_t c) {
  if (c >= u'a' && c <= u'z') return char16_t(c - u'a' + u'A');
  // Lower-case Latin-1 letters lie 0x20 above their capitals, as 0xE9 and 0xC9 do; 0xF7 is the
  // division sign, and 0xFF has no capital in Latin-1.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 0x20);
  return c;
}

bool NamesEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldNameChar(a[i]) != FoldNameChar(b[i])) return false;
  return true;
}

bool IsTemporaryName(std::string_view hostName) {
  if (hostName.size() < kTemporaryPrefix.size()) return false;
  // The cut counts bytes, which fits because the prefix is ASCII; a character split by it decodes
  // to U+FFFD and cannot match.
  return NamesEqual(Utf8ToUtf16(hostName.substr(0, kTemporaryPrefix.size())),
                    Utf8ToUtf16(kTemporaryPrefix));
}

}  // namespace platform
