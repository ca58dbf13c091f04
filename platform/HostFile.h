#pragma once
// Whole-file replacement of the board folder's own host files (registry, board.conf,
// state/): written beside the target, synced and renamed over it, so a reader or a power
// loss sees the old file or the new one, never a part.
#include <ctime>
#include <filesystem>
#include <string_view>

namespace platform {

// 0 on success, else the errno of the step that failed (the target is then untouched).
// modified, when given, becomes the new file's modification time.
int ReplaceHostFile(const std::filesystem::path& file, std::string_view bytes,
                    const timespec* modified = nullptr);

// The same rename without the syncs, for state rewritten at every change: a reader still sees
// the old file or the new one; a crash of the host itself may leave the old one.
int ReplaceHostFileUnsynced(const std::filesystem::path& file, std::string_view bytes);

}  // namespace platform
