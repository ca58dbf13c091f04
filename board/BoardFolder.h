#pragma once
// The board folder on the host: its layout with defaults, and the part of a boot that
// happens to the folder before the application starts (RAM disk emptied, Replace
// temporaries removed, volatile registry keys dropped, jumpers written, base image
// refreshed, reset cause recorded, dev/ remade).
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/McuImage.h"
#include "platform/BoardConf.h"
#include "platform/Types.h"

namespace board {

class BoardFolder {
 public:
  explicit BoardFolder(std::filesystem::path folder);

  const std::filesystem::path& Path() const { return folder_; }
  std::filesystem::path ConfFile() const { return folder_ / "board.conf"; }
  std::filesystem::path Volume(const std::string& name) const { return folder_ / "vol" / name; }
  std::filesystem::path DevFolder() const { return folder_ / "dev"; }
  std::filesystem::path BaseImage() const { return Volume("Windows") / "RZ588.EXE"; }
  platform::BoardConf LoadConf() const;
  // What of board.conf and the flash files a boot cannot take, one text each with what the
  // board uses instead.
  std::vector<std::string> CheckFiles() const;
  // A number the boot takes from board.conf (launch, tick_start, watchdog_default_ms): its
  // default when the value is missing, no number or too large.
  static u64 ConfNumber(const platform::BoardConf& conf, std::string_view key);

  // A new (missing or empty) folder gets the whole layout; an existing one only the board's
  // own files that are missing, never a volume (a missing NAND disk is a failed one). A flash
  // without a signature block gets a new board's flash contents from board.conf.
  // executable, when not empty, becomes \Windows\RZ588.EXE; the default card-format drivers
  // are written read-only into \Windows\.
  bool Create(const std::filesystem::path& executable, std::string* error);

  // What of the folder keeps the board from booting, named by its path under the folder
  // ("vol/RamDisk", "registry"), with the reason and what to do in *why; empty when nothing
  // does. It makes the RAM disk's folder when that is missing.
  std::string BootFault(std::string* why) const;

  // The folder part of a boot, in the board's order. executable, when not empty, refreshes
  // \Windows\RZ588.EXE; a default card-format driver that is missing or differs is written
  // again. Problems are reported in *error, and the boot goes on with the rest.
  bool PrepareBoot(u32 resetCause, const std::filesystem::path& executable, std::string* error);

  // The serial ports' far ends ("com1", "/dev/pts/N") that every boot links from dev/.
  void SetSerialLinks(std::vector<std::pair<std::string, std::filesystem::path>> links) {
    serialLinks_ = std::move(links);
  }

 private:
  bool EmptyRamDisk(std::string* error);
  bool RemoveTemporaries(const std::filesystem::path& root, std::string* error);
  bool WriteJumpers(std::string* error);
  bool RefreshBaseImage(const std::filesystem::path& executable, std::string* error);
  bool WriteResetCause(u32 resetCause, std::string* error);
  bool RemakeDev(std::string* error);
  bool WriteMcuImage(std::string* error);
  bool WriteDefaultDrivers(std::string* error);

  std::filesystem::path folder_;
  std::vector<std::pair<std::string, std::filesystem::path>> serialLinks_;
};

// The identity of the MCU image a new board gets.
inline constexpr McuIdentity kBoardMcuIdentity{0x12, 0x14, 26, 3, 14, 9, 30, 0, 0xE000};
inline constexpr u32 kBoardMcuSeed = 588;

// The default board.conf of a new board.
std::string DefaultBoardConf();

}  // namespace board
