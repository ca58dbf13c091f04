/*
 * Writes the new content to a sibling file with ".new" added to the target's name, then renames it
 * over the target. Both entry points share one routine and differ only in whether file and folder
 * are synced. Because the sibling's name is fixed, two writers of one target must not run at once.
 */
#include "platform/HostFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

int Replace(const std::filesystem::path& file, std::string_view bytes, const timespec* modified, bool sync) {
  std::filesystem::path temporary = file;
  temporary += ".new";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  int error = 0;
  for (size_t done = 0; done < bytes.size() && !error;) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0)
      done += size_t(n);
    else if (errno != EINTR)
      error = errno;
  }
  if (!error && modified) {
    const timespec times[2] = {*modified, *modified};
    if (::futimens(fd, times) != 0) error = errno;
  }
  // Synced before the rename, or a power loss could leave the new name on content not yet written.
  if (!error && sync && ::fsync(fd) != 0) error = errno;
  ::close(fd);
  if (!error && ::rename(temporary.c_str(), file.c_str()) != 0) error = errno;
  if (error) {
    ::unlink(temporary.c_str());
    return error;
  }
  if (!sync) return 0;
  // The rename itself lasts only once the folder is synced.
  std::filesystem::path folder = file.parent_path();
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return 0;
}

}  // namespace

int ReplaceHostFile(const std::filesystem::path& file, std::string_view bytes,
                    const timespec* modified) {
  return Replace(file, bytes, modified, true);
}

int ReplaceHostFileUnsynced(const std::filesystem::path& file, std::string_view bytes) {
  return Replace(file, bytes, nullptr, false);
}

}  // namespace platform
