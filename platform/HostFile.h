#pragma once
// Small host files of the board folder itself (board.conf, state/), outside the board's
// volumes and their fault injection.
#include <filesystem>
#include <string>

namespace platform {

// Written beside the file, flushed and renamed over it, so a reader never sees half of it.
bool WriteHostFileAtomically(const std::filesystem::path& file, const std::string& text);

}  // namespace platform
