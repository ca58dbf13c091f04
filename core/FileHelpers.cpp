/*
 * Answers questions about paths, builds and empties folders, and moves raw buffers to and from
 * files. Searches, attributes, folders and deletions go straight to the platform, while the buffer
 * helpers pass file contents through CChecksumFile. Those helpers build their path with JoinPath,
 * which adds no separator, so a folder passed to them must bring its own trailing backslash.
 */
#include "core/FileHelpers.h"

#include <vector>

#include "core/ChecksumFile.h"

bool FileExists(const CStringEx& path) { return HasMatchingFile(path); }

bool HasMatchingFile(const CStringEx& path) {
  if (path.IsEmpty()) return false;
  platform::FileSearch search;
  platform::FindData data;
  return search.First(path.View(), &data);
}

bool DirectoryExists(const CStringEx& path) {
  u32 attributes = platform::GetFileAttributes(path.View());
  // The failure value is ruled out first, because its bits could include the directory bit and
  // make a missing path look like a folder.
  return attributes != platform::kInvalidAttributes && (attributes & platform::kAttributeDirectory);
}

void CreatePath(const CStringEx& path) {
  CStringEx folder(path);
  if (folder.IsEmpty()) return;
  if (folder.GetString()[folder.GetLength() - 1] == u'\\') folder.GetBufferSetLength(folder.GetLength() - 1);
  // The missing folders from the innermost out, then made from the outermost in.
  std::vector<CStringEx> missing;
  for (;;) {
    if (folder.GetLength() < 3 || DirectoryExists(folder)) break;
    CStringEx parent = GetParentPath(folder);
    if (parent == folder) break;  // no backslash: nothing to create
    missing.push_back(folder);
    folder = parent;
    // The parent of \App is empty; the first test keeps the index from becoming -1.
    if (!folder.IsEmpty() && folder.GetString()[folder.GetLength() - 1] == u'\\')
      folder.GetBufferSetLength(folder.GetLength() - 1);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) platform::CreateDirectory(it->View());
}

CStringEx GetParentPath(const CStringEx& path) {
  i32 last = path.ReverseFind(u'\\');
  return last < 0 ? path : path.Mid(0, last);
}

void DeleteFiles(const CStringEx& folder, const CStringEx& pattern, bool removeFolder) {
  if (folder.IsEmpty()) return;
  CStringEx prefix(folder);
  if (prefix.GetString()[prefix.GetLength() - 1] != u'\\') prefix = CStringEx::Concat(prefix, u"\\");
  platform::FileSearch search;
  platform::FindData data;
  for (bool found = search.First(CStringEx::Concat(prefix, pattern).View(), &data); found;
       found = search.Next(&data))
    platform::DeleteFile(CStringEx::Concat(prefix, data.name).View());
  if (removeFolder) platform::RemoveDirectory(prefix.Mid(0, prefix.GetLength() - 1).View());
}

u32 GetFileLength(const CStringEx& name, const CStringEx& folder) {
  CChecksumFile file(CStringEx::Concat(folder, name), CChecksumFile::kModeRead, true);
  return file.IsOpen() ? file.GetLength() : 0;
}

namespace {

CStringEx JoinPath(const CStringEx& folder, const CStringEx& name, const CStringEx& extension) {
  return CStringEx::Concat(CStringEx::Concat(folder, name), extension);
}

// The first n bytes of an open file; false when it ends before.
bool ReadExactly(CChecksumFile& file, void* buffer, u32 n) {
  if (n > 0 && !buffer) return false;
  u8* bytes = static_cast<u8*>(buffer);
  u32 done = 0;
  // Read may return fewer bytes than asked, so the loop goes on from done until n are in. A read
  // of 0 ends it as a failure and leaves the bytes already read in the buffer.
  while (done < n) {
    const u32 read = file.Read(bytes + done, n - done);
    if (read == 0) return false;
    done += read;
  }
  return true;
}

}  // namespace

bool WriteBufferToFile(const void* buffer, u32 n, const CStringEx& folder, const CStringEx& name,
                       const CStringEx& extension) {
  if (n > 0 && !buffer) return false;
  CChecksumFile file(JoinPath(folder, name, extension), CChecksumFile::kModeCreate, true);
  if (!file.IsOpen()) return false;
  const bool written = n == 0 || file.Write(buffer, n) == n;
  // Close stands first so that it also runs after a short write.
  return file.Close() && written;
}

bool ReadFileToBuffer(void* buffer, u32 n, const CStringEx& folder, const CStringEx& name,
                      const CStringEx& extension) {
  CChecksumFile file(JoinPath(folder, name, extension), CChecksumFile::kModeRead, true);
  return file.IsOpen() && ReadExactly(file, buffer, n);
}

bool ReadWholeFile(void* buffer, u32 n, const CStringEx& folder, const CStringEx& name, const CStringEx& extension) {
  CChecksumFile file(JoinPath(folder, name, extension), CChecksumFile::kModeRead, true);
  // The length is compared before reading, so a file of another size leaves the buffer untouched.
  return file.IsOpen() && file.GetLength() == n && ReadExactly(file, buffer, n);
}

std::unique_ptr<platform::File> OpenRawFile(const CStringEx& path, bool create) {
  if (path.IsEmpty()) return nullptr;
  auto file = std::make_unique<platform::File>();
  bool opened = create ? file->Open(path.View(), platform::FileAccess::ReadWrite, platform::FileOpen::Replace)
                       : file->Open(path.View(), platform::FileAccess::ReadWrite, platform::FileOpen::OpenExisting);
  return opened ? std::move(file) : nullptr;
}
