/*
 * Makes and repairs the host folder that stands for one board, and readies it for each boot.
 * Create adds what is missing and keeps an existing configuration, clock and reset cause.
 * PrepareBoot clears what must not outlast a boot (RAM disk contents, temporaries, volatile
 * registry keys), then writes the jumpers, base image, drivers, reset cause and device links
 * again. Both collect failure texts in one string through Note and return false if a step failed.
 * CheckFiles and ConfNumber share one rule table, so the fallback reported for a bad number is the
 * one used.
 */
#include "board/BoardFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <vector>

#include "board/DefaultDrivers.h"
#include "board/FlashBlocks.h"
#include "board/FlashDefaults.h"
#include "platform/Clock.h"
#include "platform/HostFile.h"
#include "platform/Registry.h"
#include "platform/Volumes.h"

namespace board {

namespace fs = std::filesystem;

namespace {

constexpr const char16_t* kJumperKey = u"\\SOFTWARE\\Halvion\\RZ500";
// The base image is read-only for everyone and runnable.
constexpr fs::perms kBaseImagePerms = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
// The base image's other files are read-only for everyone.
constexpr fs::perms kDriverPerms = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;

// Failures add up in one string, as in "cannot make registry; cannot write board.conf". A null
// pointer drops the text, so callers must also report failure through their return value.
void Note(std::string* error, const std::string& text) {
  if (!error) return;
  if (!error->empty()) *error += "; ";
  *error += text;
}

bool Touch(const fs::path& file) {
  // There is no O_TRUNC, so a file that already exists keeps its contents.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The board.conf keys a boot's readers take, and what they use for a value they cannot.
enum class ConfKind { Number, Flag, Choice };
// The fallback is what replaces a refused value and, for a Choice, also the first of the two
// accepted words. The maximum is inclusive and is read for a Number only.
struct ConfRule {
  std::string_view key;
  ConfKind kind;
  std::string_view fallback;
  std::string_view other;  // a choice's other word
  u64 max = 0;             // a number's
};
// CheckFiles checks only the keys listed here, and ConfNumber gives 0 for others. The fallbacks
// equal the values DefaultBoardConf writes; change both together, or a refused value will no
// longer mean a new board's value.
constexpr ConfRule kConfRules[] = {
    {"launch", ConfKind::Number, "50", {}, 0xFFFFFFFF},
    {"tick_start", ConfKind::Number, "0", {}, 0xFFFFFFFF},
    {"watchdog_default_ms", ConfKind::Number, "120000", {}, 0xFFFFFFFF},
    {"ramdisk_bytes", ConfKind::Number, "33554432", {}, ~u64(0)},
    {"nanddisk_bytes", ConfKind::Number, "268435456", {}, ~u64(0)},
    {"ecc4_supported", ConfKind::Flag, "yes", {}},
    {"new_revision", ConfKind::Flag, "no", {}},
    {"watchdog", ConfKind::Choice, "fitted", "absent"},
    {"indicator", ConfKind::Choice, "fitted", "absent"},
    {"mcu", ConfKind::Choice, "fitted", "absent"},
    {"jp2", ConfKind::Choice, "open", "fitted"},
    {"jp3", ConfKind::Choice, "open", "fitted"},
};
// A file of garbage is named by its first lines, not all of them at every boot.
constexpr size_t kConfProblemsShown = 5;

// The pointer leads into the constant table and stays valid; null means the key has no rule.
const ConfRule* FindConfRule(std::string_view key) {
  for (const auto& rule : kConfRules)
    if (rule.key == key) return &rule;
  return nullptr;
}

// The value's reason to be refused, or empty.
std::string ConfValueProblem(const platform::BoardConf& conf, const ConfRule& rule) {
  switch (rule.kind) {
    case ConfKind::Number: {
      // Each fallback comes back for a value that is no number.
      const u64 number = conf.GetNumber(rule.key, 0);
      // A word such as "abc" gives 0 and then 1, and the difference exposes it. For launch,
      // 5000000000 reads the same both times but is above 4294967295, so the second test refuses
      // it.
      if (number != conf.GetNumber(rule.key, 1) || number > rule.max)
        return "is not a number up to " + std::to_string(rule.max);
      return {};
    }
    case ConfKind::Flag:
      // The same trick as for numbers: a word that is neither yes nor no hands back both defaults,
      // which differ.
      return conf.GetFlag(rule.key, true) != conf.GetFlag(rule.key, false) ? "is not yes or no" : "";
    case ConfKind::Choice: {
      const std::string value = conf.Get(rule.key);
      return value == rule.fallback || value == rule.other
                 ? ""
                 : "is not " + std::string(rule.fallback) + " or " + std::string(rule.other);
    }
  }
  return {};
}

// With a start position of 0, rfind can match only at the beginning, so this is a prefix test.
bool IsTemporary(const fs::path& path) { return path.filename().string().rfind(platform::kTemporaryPrefix, 0) == 0; }

// Gives the owner every right on the tree, so read-only files and folders can go.
void MakeWritable(const fs::path& root) {
  // The root comes first, since a folder without read permission could not be listed. Deeper
  // folders work the same way: the iterator enters one only at the next increment, after its
  // rights have been widened.
  std::error_code ec;
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Setting permissions follows a symlink, so without this test a link could change a file
    // outside the tree.
    if (!it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
}

}  // namespace

// Written only where board.conf does not exist, so an edit here reaches new boards only. The
// Ethernet address has to follow the serial number: 100001 is 0x0186A1, which gives the last three
// bytes 01:86:A1.
std::string DefaultBoardConf() {
  return "# The simulated board: its own facts. Keys this program does not know are kept.\n"
         "# A new flash's signature block: the text of the web side's main page, the option\n"
         "# words (0x40000000: the I/O microcontroller is fitted), the serial number, the\n"
         "# Ethernet address (locally administered, from the serial number) and the clock\n"
         "# chip's control value.\n"
         "board_text = 0000\n"
         "option52 = 0x40000000\n"
         "option56 = 0\n"
         "serial = 100001\n"
         "mac = 02:00:00:01:86:A1\n"
         "rtc_control = 0x10\n"
         "# The flash supports ECC-4 and a new one comes formatted so; a new-revision board\n"
         "# needs a newer base image for its applications.\n"
         "ecc4_supported = yes\n"
         "flash_ecc4 = yes\n"
         "new_revision = no\n"
         "# The launch number the operating system hands the application.\n"
         "launch = 50\n"
         "tick_start = 0\n"
         "# The watchdog time-out of a start before any set.\n"
         "watchdog_default_ms = 120000\n"
         "# Devices of the board: fitted, or absent (every open of it fails).\n"
         "watchdog = fitted\n"
         "indicator = fitted\n"
         "# Jumpers: fitted or open.\n"
         "jp2 = open\n"
         "jp3 = open\n"
         "# The I/O microcontroller: fitted or absent; the expansion chain: yes or no.\n"
         "mcu = fitted\n"
         "chain = yes\n"
         "ramdisk_bytes = 33554432\n"
         "nanddisk_bytes = 268435456\n";
}

BoardFolder::BoardFolder(fs::path folder) : folder_(std::move(folder)) {}

// Reads the file anew at every call. A caller that needs one consistent view keeps the returned
// object, as CheckFiles does.
platform::BoardConf BoardFolder::LoadConf() const { return platform::BoardConf::Load(ConfFile()); }

std::vector<std::string> BoardFolder::CheckFiles() const {
  const platform::BoardConf conf = LoadConf();
  const auto& problems = conf.Problems();
  // With eight problems the first five are listed and the next line says that 3 more are not
  // shown.
  std::vector<std::string> out(problems.begin(), problems.begin() + std::min(problems.size(), kConfProblemsShown));
  if (problems.size() > kConfProblemsShown)
    out.push_back("board.conf: " + std::to_string(problems.size() - kConfProblemsShown) + " more problems not shown");
  if (!problems.empty()) out.push_back("board.conf: a key it lacks takes a new board's value");
  for (const auto& rule : kConfRules) {
    // An absent key is no bad value, so it gets no line of its own here.
    if (!conf.Has(rule.key)) continue;
    const std::string problem = ConfValueProblem(conf, rule);
    if (!problem.empty())
      out.push_back("board.conf " + std::string(rule.key) + " = " + conf.Get(rule.key) + " " + problem + ": " +
                    std::string(rule.fallback) + " is used");
  }
  for (auto& problem : FlashBlocks(folder_).Check()) out.push_back(std::move(problem));
  return out;
}

// Applies the same test as CheckFiles: launch = 5000000000 gives 50 here and is reported there as
// replaced by 50. A key without a rule gives 0, and the call makes sense only for Number rules,
// whose fallback parses as a decimal number.
u64 BoardFolder::ConfNumber(const platform::BoardConf& conf, std::string_view key) {
  const ConfRule* rule = FindConfRule(key);
  if (!rule) return 0;
  u64 fallback = 0;
  std::from_chars(rule->fallback.data(), rule->fallback.data() + rule->fallback.size(), fallback);
  return ConfValueProblem(conf, *rule).empty() ? conf.GetNumber(key, fallback) : fallback;
}

bool BoardFolder::Create(const fs::path& executable, std::string* error) {
  std::error_code ec;
  // Must be decided before the folders below are made, because after that the board folder is
  // never empty. Only a fresh board gets the volumes and the MCU image; in an older one a removed
  // vol/Windows stays away, and the later steps test for it.
  bool fresh = !fs::exists(folder_, ec) || fs::is_empty(folder_, ec);
  std::vector<fs::path> folders = {"flash", "state", "dev", "log"};
  if (fresh) folders.insert(folders.end(), {"vol/RamDisk", "vol/NandDisk", "vol/Windows"});
  bool ok = true;
  for (const auto& sub : folders) {
    fs::create_directories(folder_ / sub, ec);
    if (ec) {
      Note(error, "cannot make " + (folder_ / sub).string() + ": " + ec.message());
      ok = false;
    }
  }
  // The steps below write into these folders, so going on would only add follow-up errors.
  if (!ok) return false;
  for (const char* file : {"registry", "registry.lock", "log/debug.log"}) {
    if (!fs::exists(folder_ / file, ec) && !Touch(folder_ / file)) {
      Note(error, std::string("cannot make ") + file);
      ok = false;
    }
  }
  if (!fs::exists(ConfFile(), ec) && platform::ReplaceHostFile(ConfFile(), DefaultBoardConf()) != 0) {
    Note(error, "cannot write board.conf");
    ok = false;
  }
  // A registry that is no file is the boot's fault to report, not a reason to stop here.
  std::string registryFault;
  // The prefix matches both "registry" and "registry.lock", while a fault in vol/RamDisk does not
  // hold back the flash defaults. BootFault writes its text without a null check, hence the local
  // string.
  const bool registryUsable = BootFault(&registryFault).rfind("registry", 0) != 0;
  // Has to come after board.conf is in place, since the configuration loaded here supplies the
  // values.
  if (ok && registryUsable && !CreateFlashDefaults(folder_, LoadConf(), error)) ok = false;
  // A new board's clock starts at the host's local time.
  fs::path clock = folder_ / "state" / "clock";
  std::string offset = std::to_string(platform::Clock::HostLocalOffsetMs()) + "\n";
  // An existing offset is kept, so opening a board again does not reset its clock.
  if (!fs::exists(clock, ec) && platform::ReplaceHostFile(clock, offset) != 0) {
    Note(error, "cannot write state/clock");
    ok = false;
  }
  if (!fs::exists(folder_ / "state" / "reset_cause", ec) && !WriteResetCause(0, error)) ok = false;
  if (fresh && !WriteMcuImage(error)) ok = false;
  if (!executable.empty() && fs::exists(Volume("Windows"), ec) && !RefreshBaseImage(executable, error)) ok = false;
  if (fs::exists(Volume("Windows"), ec) && !WriteDefaultDrivers(error)) ok = false;
  return ok;
}

// The base image's drivers are read-only; one the application or a person changed or removed
// is put back as the image carries it.
bool BoardFolder::WriteDefaultDrivers(std::string* error) {
  bool ok = true;
  for (const DefaultDriver& driver : DefaultDrivers()) {
    const fs::path target = Volume("Windows") / driver.name;
    const std::string_view bytes(reinterpret_cast<const char*>(driver.bytes.data()), driver.bytes.size());
    std::ifstream in(target, std::ios::binary);
    const std::string present((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::error_code ec;
    // The iterators read the buffer directly and leave the stream's state alone, so the stream
    // still tells whether the open worked. Contents and mode must both match; a driver with the
    // right bytes but an added write permission is written again.
    if (in && present == bytes && (fs::status(target, ec).permissions() & fs::perms::all) == kDriverPerms) continue;
    // The bytes and the mode are completed under a temporary name and then renamed, so the
    // driver's own name never shows a half-made file. The rename also replaces a read-only target,
    // because it needs write permission on the folder and not on the file.
    const fs::path temporary = target.parent_path() / (std::string(platform::kTemporaryPrefix) + driver.name);
    if (platform::ReplaceHostFile(temporary, bytes) == 0) {
      fs::permissions(temporary, kDriverPerms, fs::perm_options::replace, ec);
      if (!ec) fs::rename(temporary, target, ec);
    } else {
      ec = std::make_error_code(std::errc::io_error);
    }
    if (ec) {
      fs::remove(temporary, ec);
      Note(error, "cannot write " + target.string());
      ok = false;
    }
  }
  return ok;
}

// A new board's MCU runs the image its base image carries: \Windows\MCU.BIN and the MCU's
// flash are the same bytes.
bool BoardFolder::WriteMcuImage(std::string* error) {
  // Built once and written twice, which is what keeps the two copies identical.
  const std::vector<u8> image = MakeMcuImage(kBoardMcuIdentity, kBoardMcuSeed);
  const std::string_view bytes(reinterpret_cast<const char*>(image.data()), image.size());
  std::error_code ec;
  fs::create_directories(folder_ / "state" / "mcu", ec);
  if (platform::ReplaceHostFile(Volume("Windows") / "MCU.BIN", bytes) != 0 ||
      platform::ReplaceHostFile(folder_ / "state" / "mcu" / "flash", bytes) != 0) {
    Note(error, "cannot write the MCU image");
    return false;
  }
  return true;
}

// Returns the relative name of what blocks a boot, or an empty string, and fills the text only for
// a fault; the pointer must not be null. A missing registry file is no fault. Although const, the
// call makes vol/RamDisk if it is absent.
std::string BoardFolder::BootFault(std::string* why) const {
  std::error_code ec;
  for (const char* file : {"registry", "registry.lock"}) {
    const fs::path path = folder_ / file;
    const auto status = fs::status(path, ec);
    if (fs::exists(status) && !fs::is_regular_file(status)) {
      *why = std::string(file) + " is not a file: remove " + path.string();
      return file;
    }
  }
  const fs::path ram = Volume("RamDisk");
  const auto status = fs::status(ram, ec);
  if (fs::exists(status) && !fs::is_directory(status)) {
    *why = "vol/RamDisk is not a folder: remove " + ram.string();
    return "vol/RamDisk";
  }
  // For a folder that already exists create_directories returns false without an error, so only
  // false together with an error code is a fault.
  if (!fs::create_directories(ram, ec) && ec) {
    *why = "vol/RamDisk cannot be made (" + ec.message() + "): remove what stands in the way of " + ram.string();
    return "vol/RamDisk";
  }
  return {};
}

// The steps are written as "step && ok", with the call first, so that each one runs even after an
// earlier one failed and a single boot reports all their errors. Swapping the operands would skip
// the remaining steps.
bool BoardFolder::PrepareBoot(u32 resetCause, const fs::path& executable, std::string* error) {
  bool ok = EmptyRamDisk(error);
  std::error_code ec;
  // Symlinked volumes are left out, so a host folder linked in under vol is not searched for files
  // to delete.
  for (auto it = fs::directory_iterator(folder_ / "vol", ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) ok = RemoveTemporaries(it->path(), error) && ok;
  if (fs::exists(folder_ / "flash", ec)) ok = RemoveTemporaries(folder_ / "flash", error) && ok;
  if (!platform::RegistryDropVolatileKeys(folder_)) {
    Note(error, "cannot drop the volatile registry keys");
    ok = false;
  }
  ok = WriteJumpers(error) && ok;
  if (!executable.empty()) ok = RefreshBaseImage(executable, error) && ok;
  if (fs::exists(Volume("Windows"), ec)) ok = WriteDefaultDrivers(error) && ok;
  ok = WriteResetCause(resetCause, error) && ok;
  ok = RemakeDev(error) && ok;
  return ok;
}

bool BoardFolder::EmptyRamDisk(std::string* error) {
  fs::path ram = Volume("RamDisk");
  std::error_code ec;
  if (fs::exists(ram, ec)) {
    // A read-only folder inside would otherwise keep remove_all from deleting what it holds.
    MakeWritable(ram);
    for (auto it = fs::directory_iterator(ram, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code removeError;
      fs::remove_all(it->path(), removeError);
      if (removeError) {
        Note(error, "cannot remove " + it->path().string() + ": " + removeError.message());
        return false;
      }
    }
  }
  // Covers a RAM disk folder that was missing; one that was just emptied is left as it is.
  fs::create_directories(ram, ec);
  if (ec) {
    Note(error, "cannot make " + ram.string() + ": " + ec.message());
    return false;
  }
  return true;
}

bool BoardFolder::RemoveTemporaries(const fs::path& root, std::string* error) {
  // Paths are collected first and deleted afterwards, because deleting during the walk could take
  // away a folder the iterator is about to enter.
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (IsTemporary(it->path())) found.push_back(it->path());
  }
  bool ok = true;
  for (const auto& path : found) {
    std::error_code removeError;
    // A temporary inside a temporary folder is already gone when its turn comes; remove_all does
    // not count a missing path as an error.
    fs::remove_all(path, removeError);
    if (removeError) {
      // The folder holding it may be read-only.
      fs::permissions(path.parent_path(), fs::perms::owner_write, fs::perm_options::add, removeError);
      // This overwrites the error code, so the result of the second try is what counts, not that
      // of the permission change.
      fs::remove_all(path, removeError);
    }
    if (removeError) {
      Note(error, "cannot remove " + path.string() + ": " + removeError.message());
      ok = false;
    }
  }
  return ok;
}

bool BoardFolder::WriteJumpers(std::string* error) {
  platform::BoardConf conf = LoadConf();
  bool ok = true;
  for (auto [key, name] : {std::pair{"jp2", u"JumperJP2"}, std::pair{"jp3", u"JumperJP3"}}) {
    // A fitted jumper is stored as 0 and an open one as 1. Any word other than "fitted" also gives
    // 1, which agrees with the fallback "open" in the rule table.
    u32 value = conf.Get(key, "open") == "fitted" ? 0 : 1;
    if (!platform::RegistrySetBoardDword(folder_, kJumperKey, name, value)) {
      Note(error, std::string("cannot write the jumper ") + key);
      ok = false;
    }
  }
  return ok;
}

// Copies the executable only when its size or modification time differs from the image's. The
// contents are not compared, so a changed file with the same size and time is taken as current.
bool BoardFolder::RefreshBaseImage(const fs::path& executable, std::string* error) {
  std::error_code ec;
  fs::path target = BaseImage();
  auto size = fs::file_size(executable, ec);
  if (ec) {
    Note(error, "cannot read " + executable.string() + ": " + ec.message());
    return false;
  }
  auto time = fs::last_write_time(executable, ec);
  std::error_code targetError;
  if (fs::file_size(target, targetError) == size && !targetError && fs::last_write_time(target, targetError) == time &&
      !targetError)
    return true;

  fs::create_directories(target.parent_path(), ec);
  fs::path temporary = target.parent_path() / (std::string(platform::kTemporaryPrefix) + "RZ588.EXE");
  // By default copy_file refuses an existing destination, so a temporary left by an interrupted
  // refresh has to go first.
  fs::remove(temporary, ec);
  fs::copy_file(executable, temporary, ec);
  // The copy takes over the source's time; otherwise the comparison above would fail at every boot
  // and copy again.
  if (!ec) fs::last_write_time(temporary, time, ec);
  if (!ec) fs::permissions(temporary, kBaseImagePerms, fs::perm_options::replace, ec);
  if (!ec) fs::rename(temporary, target, ec);
  if (ec) {
    // A separate error code keeps the cleanup from overwriting the reason reported below.
    std::error_code ignored;
    fs::remove(temporary, ignored);
    Note(error, "cannot refresh " + target.string() + ": " + ec.message());
    return false;
  }
  return true;
}

bool BoardFolder::WriteResetCause(u32 resetCause, std::string* error) {
  char text[16];
  // At least two digits: 0 becomes 0x00. The longest value, 0xFFFFFFFF, needs 12 bytes with the
  // newline and terminator, so it fits the buffer.
  std::snprintf(text, sizeof text, "0x%02X\n", resetCause);
  if (platform::ReplaceHostFile(folder_ / "state" / "reset_cause", text) == 0) return true;
  Note(error, "cannot write state/reset_cause");
  return false;
}

bool BoardFolder::RemakeDev(std::string* error) {
  std::error_code ec;
  fs::path dev = DevFolder();
  fs::create_directories(dev, ec);
  // Everything but the console goes, then the serial ports' links to the lines of this run.
  for (auto it = fs::directory_iterator(dev, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    if (it->path().filename() == "console") continue;
    std::error_code removeError;
    fs::remove_all(it->path(), removeError);
    if (removeError) {
      Note(error, "cannot remove " + it->path().string());
      return false;
    }
  }
  // Also catches a dev folder that could not be made, because listing it then fails.
  if (ec) {
    Note(error, "cannot list " + dev.string() + ": " + ec.message());
    return false;
  }
  // Needs the cleared folder: create_symlink fails if the name exists, so links left from an
  // earlier run would block the new ones.
  for (const auto& [name, slave] : serialLinks_) {
    fs::create_symlink(slave, dev / name, ec);
    if (ec) {
      Note(error, "cannot link " + (dev / name).string() + ": " + ec.message());
      return false;
    }
  }
  return true;
}

}  // namespace board
