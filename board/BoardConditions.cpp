/*
 * Holds one set of input values in memory and mirrors it to a text file with one key per line.
 * Construction reads the file over the defaults; afterwards Get hands out copies, and Change edits
 * the values in place and rewrites the file, both under the object's own mutex. A separate mutex
 * guards the pointer to the shared instance, made on first use from the current board's folder.
 * Load and Save must agree on key names and number bases: hex, except for the rtc_override values.
 */
#include "board/BoardConditions.h"

#include <fstream>
#include <sstream>

#include "platform/Board.h"
#include "platform/Debug.h"
#include "platform/HostFile.h"

namespace board {

namespace {

std::mutex g_sharedMutex;
std::shared_ptr<BoardConditions> g_shared;

}  // namespace

// The path is fixed at first use, so a board made current later is picked up only after Forget.
// Without a board the path is empty, which turns Load and Save into no-ops and leaves the values
// in memory only.
std::shared_ptr<BoardConditions> BoardConditions::Shared() {
  std::lock_guard lock(g_sharedMutex);
  if (!g_shared) {
    platform::Board* board = platform::CurrentBoard();
    g_shared =
        std::make_shared<BoardConditions>(board ? board->Folder() / "state" / "conditions" : std::filesystem::path());
  }
  return g_shared;
}

// Only this reference goes: whoever still holds the old pointer keeps a working object with its
// own values and file, and must call Shared again to see the new one.
void BoardConditions::Forget() {
  std::lock_guard lock(g_sharedMutex);
  g_shared.reset();
}

BoardConditions::BoardConditions(std::filesystem::path file) : file_(std::move(file)) { Load(); }

ConditionValues BoardConditions::Get() const {
  std::lock_guard lock(mutex_);
  return values_;
}

// The callback runs with the mutex held, and the mutex is not recursive, so it must not call Get
// or Change on the same object.
void BoardConditions::Change(const std::function<void(ConditionValues&)>& change) {
  std::lock_guard lock(mutex_);
  change(values_);
  Save();
}

// "key value..." lines; an unknown key or a bad value keeps the default.
void BoardConditions::Load() {
  if (file_.empty()) return;
  // A missing file needs no case of its own: the first getline fails and the defaults stay.
  std::ifstream in(file_);
  ConditionValues& v = values_;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string key;
    words >> key >> std::hex;
    // A word that does not parse also fails the stream, so the rest of that line keeps its
    // defaults: "input_words 1F zz" sets the first word to 0x1F and leaves the second. The cast
    // narrows to the field's type, so 1FF for a lock line becomes 0xFF.
    auto take = [&](auto& field) {
      unsigned long long value = 0;
      if (words >> value) field = static_cast<std::remove_reference_t<decltype(field)>>(value);
    };
    if (key == "input_words") {
      for (auto& w : v.inputWords) take(w);
    } else if (key == "reader_status") {
      for (auto& w : v.readerStatus) take(w);
    } else if (key == "tamper_open") {
      take(v.tamperOpen);
    } else if (key == "lock_power_fault") {
      take(v.lockPowerFault);
    } else if (key == "lock_lines") {
      for (auto& l : v.lockLines) take(l);
    } else if (key == "power_failed") {
      for (size_t i = 0; i < v.powerFailed.size(); ++i) {
        unsigned value = 0;
        if (words >> value) v.powerFailed[i] = value != 0;
      }
    } else if (key == "readings") {
      take(v.readingA);
      take(v.readingB);
      take(v.readingATest);
    } else if (key == "rtc_control") {
      take(v.rtcControl);
    } else if (key == "rtc_override") {
      for (auto& r : v.rtcOverride) {
        int value = -1;
        // Decimal, to match the std::dec Save switches to before these values; read as hex, a
        // stored 10 would come back as 16.
        if (words >> std::dec >> value) r = value;
      }
    } else if (key == "link_up") {
      for (size_t i = 0; i < v.linkUp.size(); ++i) {
        unsigned value = 0;
        if (words >> value) v.linkUp[i] = value != 0;
      }
    }
  }
}

// Takes no lock itself: the caller must hold the mutex, as Change does.
void BoardConditions::Save() const {
  if (file_.empty()) return;
  const ConditionValues& v = values_;
  std::ostringstream out;
  out << std::hex;
  out << "input_words " << v.inputWords[0] << ' ' << v.inputWords[1] << '\n';
  out << "reader_status";
  for (u32 w : v.readerStatus) out << ' ' << w;
  out << "\ntamper_open " << v.tamperOpen << "\nlock_power_fault " << v.lockPowerFault << "\nlock_lines";
  // Without the cast a u8 would be written as a character instead of a number.
  for (u8 l : v.lockLines) out << ' ' << unsigned(l);
  out << "\npower_failed";
  for (bool f : v.powerFailed) out << ' ' << f;
  out << "\nreadings " << v.readingA << ' ' << v.readingB << ' ' << v.readingATest << "\nlink_up";
  for (bool up : v.linkUp) out << ' ' << up;
  out << "\nrtc_control " << unsigned(v.rtcControl) << "\nrtc_override" << std::dec;
  for (int r : v.rtcOverride) out << ' ' << r;
  out << '\n';
  // Replaced at every change while a test toggles inputs: renamed into place, not synced.
  if (platform::ReplaceHostFileUnsynced(file_, out.str()) != 0)
    platform::DebugPrint("[board] cannot write state/conditions");
}

}  // namespace board
