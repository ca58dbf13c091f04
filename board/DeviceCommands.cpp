// The board console's device commands, served in the application's process: each command
// word is registered with the platform and reached as "dev WORD ARGS...".
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "board/ConsoleLineCommand.h"
#include "board/ConsoleLines.h"
#include "board/McuImage.h"
#include "board/SimDevices.h"
#include "platform/BoardConf.h"
#include "platform/ConsoleCommands.h"
#include "platform/HostFile.h"
#include "platform/Time.h"

namespace board {

namespace {

using Args = std::vector<std::string>;
using platform::ConsoleReply;

// The error text stays empty on success, and the lines default to none for commands that only
// change state.
ConsoleReply Ok(std::vector<std::string> lines = {}) { return ConsoleReply{std::move(lines), true, {}}; }
ConsoleReply Refuse(const std::string& reason) { return ConsoleReply{{}, false, reason}; }

// Reads unsigned digits only: a sign, a space or a 0x prefix is refused. The value is written on
// success alone, so callers may set a default beforehand. Twenty characters are enough for the
// longest decimal u64.
bool Number(const std::string& text, u64 max, u64* value, int base = 10) {
  if (text.empty() || text.size() > 20) return false;
  u64 result = 0;
  for (char c : text) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : 99;
    // Other characters became 99, which is past any base used here; in base 10 this also turns
    // away the letters a to f.
    if (digit >= base) return false;
    result = result * u64(base) + u64(digit);
    // Checked after each digit, so the result never grows far past max and cannot wrap: the
    // callers' largest max is 0xFFFFFFFF, and sixteen times that still fits a u64.
    if (result > max) return false;
  }
  *value = result;
  return true;
}

// Hexadecimal digits (an odd count gets a leading zero) as bytes, most significant first.
bool HexBytes(const std::string& text, std::vector<u8>* bytes) {
  // "123" becomes "0123" and so the bytes 01 23.
  std::string digits = text.size() % 2 ? "0" + text : text;
  bytes->clear();
  for (size_t i = 0; i < digits.size(); i += 2) {
    u64 byte = 0;
    // On a bad digit the bytes read so far stay in the vector, so a caller must not use it after
    // false.
    if (!Number(digits.substr(i, 2), 0xFF, &byte, 16)) return false;
    bytes->push_back(u8(byte));
  }
  // Empty text has no bad digit, but it yields no bytes and is refused here.
  return !bytes->empty();
}

// The bits of a value given most significant byte first, without its leading zeros.
u64 SignificantBits(const std::vector<u8>& bytes) {
  // The first byte that is not zero decides: for 00 05 it is the last one, giving 8 * 0 + (32 -
  // 29) = 3 bits. The test for zero is also needed because __builtin_clz is undefined for 0.
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i]) return 8 * (bytes.size() - i - 1) + u64(32 - __builtin_clz(bytes[i]));
  // A value of zeros has no significant bits and so fits any length.
  return 0;
}

std::string Hex(const u8* bytes, size_t count) {
  std::string text;
  // Two digits and the terminating zero.
  char byte[3];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", bytes[i]);
    text += byte;
  }
  return text;
}

std::string Hex32(u32 value) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x", value);
  return text;
}

// May be null. The handlers use it unchecked because RegisterDeviceCommands tests for devices
// before it calls them.
std::shared_ptr<SimDevices> Devices() { return SimDevices::Current(); }

// Ports are 0 to 3; port is left as it was when the text is refused.
bool Port(const std::string& text, u8* port) {
  u64 value = 0;
  if (!Number(text, 3, &value)) return false;
  *port = u8(value);
  return true;
}

// QueueFrame answers with an empty string when it takes the frame and with the reason otherwise.
// The reply shows the bytes as queued, so a built card can be sent again with the frame command.
ConsoleReply Queue(u8 port, const std::vector<u8>& frame) {
  const std::string refused = Devices()->mcu->QueueFrame(port, frame);
  if (!refused.empty()) return Refuse(refused);
  return Ok({"frame " + Hex(frame.data(), frame.size())});
}

// One byte of bits - 3, then the value in as many bytes as the bits need, least significant first.
// 26 bits give 1 + 4 bytes, starting with 23 (0x17). Callers keep bits from 4 to 248, so the first
// byte neither goes below zero nor overflows.
std::vector<u8> WiegandFrame(u32 bits, const std::vector<u8>& valueMsbFirst) {
  std::vector<u8> frame(1 + (bits + 7) / 8, 0);
  frame[0] = u8(bits - 3);
  // Walks the value from its end. A short value leaves zeros in the upper bytes; a value with more
  // bytes than the frame loses its leading ones, which Card has checked to be zero.
  for (size_t i = 0; i < valueMsbFirst.size() && i + 1 < frame.size(); ++i)
    frame[1 + i] = valueMsbFirst[valueMsbFirst.size() - 1 - i];
  return frame;
}

// The words are the port, the format and that format's arguments. A known format with the wrong
// number of words falls through to the usage at the end.
ConsoleReply Card(const Args& a) {
  u8 port = 0;
  if (a.size() < 3 || !Port(a[0], &port)) return Refuse("usage: card P w26|wiegand|digits ...");
  if (a[1] == "w26" && a.size() == 4) {
    u64 facility = 0, number = 0;
    if (!Number(a[2], 0xFF, &facility) || !Number(a[3], 0xFFFF, &number)) return Refuse("bad w26 card");
    // Facility 1 and number 2 give data 0x010002.
    u32 data = u32(facility << 16 | number);  // 24 data bits
    // Leaves bit 0 for the trailing parity bit; the leading one is bit 25. In the example the
    // value is 0x020004, the upper 12 data bits hold one set bit, so bit 25 is set: 0x2020004. The
    // lower 12 also hold one, so bit 0 stays clear. The frame is 17 04 00 02 02.
    u32 value = data << 1;
    if (__builtin_popcount(data >> 12) % 2) value |= 1u << 25;  // even over the first 13
    if (__builtin_popcount(data & 0xFFF) % 2 == 0) value |= 1;  // odd over the last 13
    return Queue(port, WiegandFrame(26, {u8(value >> 24), u8(value >> 16), u8(value >> 8), u8(value)}));
  }
  if (a[1] == "wiegand" && a.size() == 4) {
    u64 bits = 0;
    std::vector<u8> value;
    // 248 bits fill 31 bytes, which with the first byte makes 32, the same limit that the frame
    // command has.
    if (!Number(a[2], 248, &bits) || bits < 4 || !HexBytes(a[3], &value)) return Refuse("bad wiegand card");
    // Leading zeros don't count: 0001 fits 4 bits, while 1F needs 5 and is refused.
    if (SignificantBits(value) > bits) return Refuse("value longer than the bits");
    return Queue(port, WiegandFrame(u32(bits), value));
  }
  if (a[1] == "digits" && a.size() <= 5) {
    const std::string& digits = a[2];
    // The limit keeps the count below the flag bits of the first byte: 60 + 3 is 63, or 0x3F, and
    // the flags are 0x40 and 0x80. It also keeps the frame within 32 bytes.
    if (digits.empty() || digits.size() > 60) return Refuse("1 to 60 digits");
    u8 first = u8(digits.size() + 3);
    // The two words may come in either order, and a repeated one changes nothing since the bits
    // are or-ed in.
    for (size_t i = 3; i < a.size(); ++i) {
      if (a[i] == "reversed")
        first |= 0x40;
      else if (a[i] == "error")
        first |= 0x80;
      else
        return Refuse("unknown word " + a[i]);
    }
    // A nibble of 0xF goes before the digits: 123 becomes F 1 2 3.
    std::vector<u8> nibbles = {0xF};
    for (char c : digits) {
      // Number is not used here because the digits are a string, in which leading zeros count and
      // 60 digits would not fit a u64.
      if (c < '0' || c > '9') return Refuse("not a digit: " + std::string(1, c));
      nibbles.push_back(u8(c - '0'));
    }
    std::vector<u8> frame = {first};
    // The earlier nibble goes into the low half, so F 1 2 3 is packed as 1F 32 and the whole frame
    // is 06 1F 32. An even count of digits leaves one nibble over, and the high half of the last
    // byte is then 0: 12 ends in 02.
    for (size_t i = 0; i < nibbles.size(); i += 2)
      frame.push_back(u8(nibbles[i] | (i + 1 < nibbles.size() ? nibbles[i + 1] << 4 : 0)));
    return Queue(port, frame);
  }
  return Refuse("usage: card P w26 FAC NUM | wiegand BITS HEX | digits D... [reversed] [error]");
}

// Keys are the numbers 0 to 15, given in decimal. Without a third word the key goes out in the
// two-byte form.
ConsoleReply Key(const Args& a) {
  u8 port = 0;
  u64 key = 0;
  if (a.size() < 2 || a.size() > 3 || !Port(a[0], &port) || !Number(a[1], 15, &key))
    return Refuse("usage: key P K [type4]");
  if (a.size() == 3) {
    if (a[2] != "type4") return Refuse("unknown word " + a[2]);
    return Queue(port, {4, 0, u8(key)});
  }
  // The low half holds the key and the high half its complement, so key 3 is sent as C3 and key 0
  // as F0.
  return Queue(port, {5, u8((15 - key) << 4 | key)});
}

// Queues the bytes as typed, without looking at what they mean; an odd count of digits gets its
// leading zero from HexBytes.
ConsoleReply Frame(const Args& a) {
  u8 port = 0;
  std::vector<u8> bytes;
  if (a.size() != 2 || !Port(a[0], &port) || !HexBytes(a[1], &bytes) || bytes.size() > 32)
    return Refuse("usage: frame P HEX (up to 32 bytes)");
  return Queue(port, bytes);
}

ConsoleReply Reader(const Args& a) {
  u8 port = 0;
  u64 word = 0;
  // The port is parsed before the word after it is looked at, but nothing reaches the model until
  // the whole line has been accepted.
  if (a.size() != 3 || !Port(a[0], &port) || a[1] != "status") return Refuse("usage: reader P status HHHH|absent");
  if (a[2] == "absent") {
    // The word absent stands for a status of its own, so it is tested before the text is read as
    // hexadecimal. A status must have exactly four digits: 00FF, not FF.
    Devices()->mcu->SetReaderStatus(port, kReaderAbsent);
  } else if (a[2].size() == 4 && Number(a[2], 0xFFFF, &word, 16)) {
    Devices()->mcu->SetReaderStatus(port, u32(word));
  } else {
    return Refuse("bad status word " + a[2]);
  }
  return Ok();
}

ConsoleReply Input(const Args& a) {
  static const char* kKinds[4] = {"alarm", "tamper", "trouble", "fault"};
  u64 input = 0;
  if (a.size() != 3 || !Number(a[0], 15, &input) || (a[2] != "on" && a[2] != "off"))
    return Refuse("usage: input N alarm|tamper|trouble|fault on|off");
  // Stays -1 when the word matches no condition. The order of kKinds matters, as the index picks
  // the byte of the input word.
  int kind = -1;
  for (int k = 0; k < 4; ++k)
    if (a[1] == kKinds[k]) kind = k;
  if (kind < 0) return Refuse("unknown condition " + a[1]);
  // Each group of eight inputs has one 32-bit word, with a byte per condition. Tamper on input 10
  // is group 1, bit 8 * 1 + 2 = 10, so the mask is 0x400.
  const u8 group = u8(input / 8);
  const u32 bit = 1u << (8 * kind + input % 8);
  SimMcu& mcu = *Devices()->mcu;
  const u32 word = mcu.InputWord(group);
  // Changes the one bit and writes the word back whole, so the other inputs and conditions of the
  // group keep their state. The reply reads the word from the model again.
  mcu.SetInputWord(group, a[2] == "on" ? word | bit : word & ~bit);
  return Ok({"inputs " + std::to_string(group) + " " + Hex32(mcu.InputWord(group))});
}

// Shows or replaces whole input words, in the bit layout that Input uses.
ConsoleReply Inputs(const Args& a) {
  SimMcu& mcu = *Devices()->mcu;
  if (a.empty()) return Ok({"inputs 0 " + Hex32(mcu.InputWord(0)), "inputs 1 " + Hex32(mcu.InputWord(1))});
  u64 group = 0, word = 0;
  // All eight digits are required, so that a word typed short is refused rather than taken as a
  // small value.
  if (a.size() != 2 || !Number(a[0], 1, &group) || a[1].size() != 8 || !Number(a[1], 0xFFFFFFFF, &word, 16))
    return Refuse("usage: inputs [G HEX8]");
  // Replaces all 32 bits, so conditions set earlier for the group with the input command are lost
  // unless the new word repeats them.
  mcu.SetInputWord(u8(group), u32(word));
  return Ok();
}

// Any mode that has no case of its own reads as dead.
const char* ModeText(SimMcu::Mode mode) {
  switch (mode) {
    case SimMcu::Mode::Application:
      return "application";
    case SimMcu::Mode::Bootloader:
      return "bootloader";
    case SimMcu::Mode::Resetting:
      return "resetting";
    default:
      return "dead";
  }
}

// ---------------------------------------------------------------------------------------
// Failure knobs: "mcu fail KNOB ARGS... COUNT|on|off". What is armed is kept in
// DIR/state/failures, one line of arguments per knob, and armed again at every boot.

constexpr u32 kAlways = 0xFFFFFFFF;  // "on": never runs out
// The largest count that can be typed. It is far below kAlways, so CountText can tell a typed
// count from "on".
constexpr u64 kMaxCount = 1000000000;
// The longest time that the late, overdue, repeat and delay knobs take, in milliseconds: one
// minute.
constexpr u64 kMaxMs = 60000;
// The control codes that the ioctl knob accepts; 4 is not among them and is refused.
constexpr u32 kSpiCodes[] = {1, 2, 3, 5, 6};

// Accepts 1 to 13 and 18 to 22: 13 passes and 14 is refused. The code is not written on a refusal.
bool McuCode(const std::string& text, u8* code) {
  u64 value = 0;
  if (!Number(text, 0x7F, &value) || !((value >= 1 && value <= 13) || (value >= 18 && value <= 22))) return false;
  *code = u8(value);
  return true;
}

// COUNT (0 is off), "on" or "off".
bool Count(const std::string& text, u32* count) {
  u64 value = 0;
  if (text == "on") {
    *count = kAlways;
  } else if (text == "off") {
    *count = 0;
  } else if (Number(text, kMaxCount, &value)) {
    *count = u32(value);
  } else {
    // The count keeps its old value here.
    return false;
  }
  return true;
}

// The reverse of Count for the listing. Whatever lies above kMaxCount is shown as "on", so kAlways
// does not appear as a number.
std::string CountText(u32 count) { return count > kMaxCount ? "on" : std::to_string(count); }

std::string Dec(u32 value) { return std::to_string(value); }

// Every armed knob as the arguments that arm it again, counts as they are left.
std::vector<std::string> FailureLines(const SimDevices& devices) {
  const SimMcu& mcu = *devices.mcu;
  std::vector<std::string> lines;
  // One command code can have several failures armed at once, and each gets its own line. A count
  // of 0 means not armed and is left out.
  for (const auto& [code, knob] : mcu.Knobs()) {
    if (knob.silent) lines.push_back("silent " + Dec(code) + " " + CountText(knob.silent));
    if (knob.late) lines.push_back("late " + Dec(code) + " " + Dec(knob.lateMs) + " " + CountText(knob.late));
    if (knob.overdue)
      lines.push_back("overdue " + Dec(code) + " " + Dec(knob.overdueMs) + " " + CountText(knob.overdue));
    if (knob.wrong) lines.push_back("wrong " + Dec(code) + " " + CountText(knob.wrong));
    if (knob.zeros) lines.push_back("zeros " + Dec(code) + " " + Dec(knob.zeroReads) + " " + CountText(knob.zeros));
  }
  for (const auto& [offset, times] : mcu.RefusedBlocks())
    if (times) lines.push_back("block " + Dec(offset) + " " + CountText(times));
  if (mcu.RunRefused()) lines.push_back("run on");
  if (mcu.TransferFailure()) lines.push_back("transfer on");
  // The resting value of this knob is the model's default and not 0, so it is compared with that.
  if (mcu.IrqRepeatMs() != SimMcu::kIrqRepeatMs) lines.push_back("repeat " + Dec(mcu.IrqRepeatMs()));
  if (mcu.ReplyDelayMs()) lines.push_back("delay " + Dec(mcu.ReplyDelayMs()));
  if (const u32 opens = devices.spi->OpensToFail()) lines.push_back("open " + CountText(opens));
  // Each failing control code gets a line of its own, as each is armed by its own command.
  for (u32 code : devices.spi->FailingCodes()) lines.push_back("ioctl " + Dec(code) + " on");
  return lines;
}

std::filesystem::path FailuresFile(const SimDevices& devices) { return devices.folder / "state" / "failures"; }

// A file that is missing or cannot be opened gives no lines, which is the same as nothing armed.
std::vector<std::string> SavedFailures(const SimDevices& devices) {
  std::ifstream in(FailuresFile(devices));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// The words that name a knob: "silent 10", "block 64", "run".
std::string FailureKey(const Args& a) {
  // These knobs exist once per command code, block offset or control code, so that number belongs
  // to the key. The others exist once per board and are named by their word alone. The words must
  // not be empty.
  static const char* kWithArgument[] = {"silent", "late", "overdue", "wrong", "zeros", "block", "ioctl"};
  for (const char* word : kWithArgument)
    if (a[0] == word && a.size() > 1) return a[0] + " " + a[1];
  return a[0];
}

// The line as saved: numbers without leading zeros, so that one knob has one key.
std::string Canonical(const Args& a) {
  std::string text;
  for (const auto& word : a) {
    // std::stoull throws on a number too large for it, so this is for words that ArmFailure has
    // already accepted and range-checked.
    const bool number = word.find_first_not_of("0123456789") == std::string::npos;
    // "silent 010 5" becomes "silent 10 5", which has the same key as a line saved without the
    // zero.
    text += (text.empty() ? "" : " ") + (number ? std::to_string(std::stoull(word)) : word);
  }
  return text;
}

// Copies the saved lines except the one with this knob's key, then adds the new line unless the
// knob was turned off. A knob therefore has one line at most, and the last setting wins.
bool SaveFailure(const SimDevices& devices, const Args& a, bool off) {
  const Args canonical = ConsoleLines::Words(Canonical(a));
  const std::string key = FailureKey(canonical);
  std::string text;
  for (const std::string& line : SavedFailures(devices)) {
    const Args saved = ConsoleLines::Words(line);
    if (!saved.empty() && FailureKey(saved) != key) text += line + "\n";
  }
  if (!off) text += Canonical(a) + "\n";
  std::error_code ec;
  // The error is not looked at here: the result of the write below decides what is returned.
  std::filesystem::create_directories(FailuresFile(devices).parent_path(), ec);
  return platform::ReplaceHostFile(FailuresFile(devices), text) == 0;
}

// Puts the knobs of both the controller and the SPI model back to rest. It leaves state/failures
// alone, which Fail removes itself, and it does not touch the dead setting, which is not a knob.
void ClearFailures(SimDevices& devices) {
  SimMcu& mcu = *devices.mcu;
  for (const auto& entry : mcu.Knobs()) mcu.SetKnob(entry.first, {});
  for (const auto& entry : mcu.RefusedBlocks()) mcu.RefuseBlock(entry.first, 0);
  mcu.SetRunRefused(false);
  mcu.SetTransferFailure(false);
  // At rest this is the default period; 0 would be a setting of its own.
  mcu.SetIrqRepeatMs(SimMcu::kIrqRepeatMs);
  mcu.SetReplyDelayMs(0);
  devices.spi->FailNextOpens(0);
  for (u32 code : devices.spi->FailingCodes()) devices.spi->FailCode(code, false);
}

// Arms one knob; off reports whether it turned the knob off. Nothing changes on a refusal.
ConsoleReply ArmFailure(SimDevices& devices, const Args& a, bool* off) {
  static const char* kUsage =
      "usage: mcu fail [off | silent|wrong C N | late|overdue C MS N | zeros C READS N | block OFFSET N | "
      "run|transfer on|off | repeat|delay MS|off | open N | ioctl CODE on|off] (N: COUNT|on|off)";
  SimMcu& mcu = *devices.mcu;
  // The words must not be empty; both callers check that first.
  const std::string& knob = a[0];
  u8 code = 0;
  // Every branch that succeeds sets this, also for plain on and off knobs, because the end of the
  // function reports off as a count of 0.
  u32 count = 0;
  u64 value = 0;
  if (knob == "silent" || knob == "wrong" || knob == "late" || knob == "overdue" || knob == "zeros") {
    const bool timed = knob == "late" || knob == "overdue";
    const bool withValue = timed || knob == "zeros";
    if (a.size() < 3 || a.size() > 4) return Refuse(kUsage);
    if (!McuCode(a[1], &code)) return Refuse("unknown command code " + a[1]);
    // The short form for turning off leaves out the value: "late 10 off" is enough, while arming
    // needs "late 10 500 3".
    const bool turnedOff = a.size() == 3 && a[2] == "off";
    if (!turnedOff) {
      if (a.size() != (withValue ? 4u : 3u)) return Refuse(kUsage);
      if (withValue && !Number(a[2], timed ? kMaxMs : 255, &value)) return Refuse("bad value " + a[2]);
      // Zero milliseconds are refused for the two timed knobs; zeros may have a value of 0.
      if (timed && value == 0) return Refuse("a late reply needs its MS");
    }
    // The count is the last word in both the short and the long form.
    if (!Count(a.back(), &count)) return Refuse("bad count " + a.back());
    // Starts from what the code already has armed, so that setting silent, for example, does not
    // drop a late reply armed for the same code.
    SimMcu::Knob k = mcu.Knobs()[code];
    if (knob == "silent") k.silent = count;
    if (knob == "wrong") k.wrong = count;
    if (knob == "late") {
      k.late = count;
      // A count of 0 clears the time too, so a knob that is off keeps no leftover value.
      k.lateMs = count ? u32(value) : 0;
    }
    if (knob == "overdue") {
      k.overdue = count;
      k.overdueMs = count ? u32(value) : 0;
    }
    if (knob == "zeros") {
      k.zeros = count;
      k.zeroReads = count ? u32(value) : 0;
    }
    mcu.SetKnob(code, k);
  } else if (knob == "block") {
    if (a.size() != 3) return Refuse(kUsage);
    // The offset must be the start of a block, and the largest one allowed is that of the last
    // block in the flash.
    if (!Number(a[1], kMcuFlashBytes - kMcuFlashBlockBytes, &value) || value % kMcuFlashBlockBytes)
      return Refuse("bad block offset " + a[1]);
    if (!Count(a[2], &count)) return Refuse("bad count " + a[2]);
    mcu.RefuseBlock(u16(value), count);
  } else if (knob == "run" || knob == "transfer") {
    if (a.size() != 2 || (a[1] != "on" && a[1] != "off")) return Refuse(kUsage);
    count = a[1] == "on";
    if (knob == "run")
      mcu.SetRunRefused(count);
    else
      mcu.SetTransferFailure(count);
  } else if (knob == "repeat" || knob == "delay") {
    if (a.size() != 2) return Refuse(kUsage);
    const bool turnedOff = a[1] == "off";
    if (!turnedOff && !Number(a[1], kMaxMs, &value)) return Refuse("bad time " + a[1]);
    if (knob == "repeat") {
      // Off brings back the default period. A typed 0 is a setting, so "repeat 0" counts as armed
      // and is saved.
      mcu.SetIrqRepeatMs(turnedOff ? SimMcu::kIrqRepeatMs : u32(value));
      count = !turnedOff;
    } else {
      // With "off" the value is still 0 from its initialisation, so "delay off" and "delay 0" do
      // the same.
      mcu.SetReplyDelayMs(u32(value));
      count = value != 0;
    }
  } else if (knob == "open") {
    if (a.size() != 2) return Refuse(kUsage);
    if (!Count(a[1], &count)) return Refuse("bad count " + a[1]);
    devices.spi->FailNextOpens(count);
  } else if (knob == "ioctl") {
    if (a.size() != 3 || (a[2] != "on" && a[2] != "off")) return Refuse(kUsage);
    // The list check does the real choosing; the bound of 0xFF merely limits what is parsed.
    if (!Number(a[1], 0xFF, &value) ||
        std::find(std::begin(kSpiCodes), std::end(kSpiCodes), value) == std::end(kSpiCodes))
      return Refuse("unknown control code " + a[1]);
    count = a[2] == "on";
    devices.spi->FailCode(u32(value), count);
  } else {
    return Refuse("unknown knob " + knob);
  }
  *off = count == 0;
  return Ok();
}

ConsoleReply Fail(const Args& a) {
  // Held for the whole command, so arming and saving act on the same devices.
  auto devices = Devices();
  if (a.empty()) return Ok(FailureLines(*devices));
  // A lone "off" is handled before ArmFailure, which would take it for the name of a knob and
  // refuse it.
  if (a.size() == 1 && a[0] == "off") {
    ClearFailures(*devices);
    std::error_code ec;
    // With the error code given, a file that is not there is no failure: nothing was saved.
    std::filesystem::remove(FailuresFile(*devices), ec);
    return Ok();
  }
  bool off = false;
  ConsoleReply reply = ArmFailure(*devices, a, &off);
  // Saved only once the model has accepted the line, so a refused command leaves the file as it
  // was.
  if (reply.ok && !SaveFailure(*devices, a, off)) return Refuse("cannot write state/failures");
  return reply;
}

ConsoleReply Mcu(const Args& a) {
  // Passes on the words after fail, so that in Fail and ArmFailure the first word is the name of
  // the knob.
  if (!a.empty() && a[0] == "fail") return Fail(Args(a.begin() + 1, a.end()));
  SimMcu& mcu = *Devices()->mcu;
  if (a.size() == 1 && a[0] == "restart") {
    mcu.Restart();
    return Ok();
  }
  if (a.size() == 2 && a[0] == "dead" && (a[1] == "on" || a[1] == "off")) {
    mcu.SetDead(a[1] == "on");
    return Ok();
  }
  if (!a.empty()) return Refuse("usage: mcu [restart | dead on|off | fail ...]");
  const auto registers = mcu.Registers();
  const auto block = mcu.ReaderBlock();
  const auto flash = mcu.Flash();
  // The identity is the 12 bytes at offset 18 of the flash. The event bits are formatted as eight
  // digits and cut to the last two, so just the low byte is shown: 00000012 is printed as 12.
  std::vector<std::string> lines = {
      std::string("mode ") + ModeText(mcu.CurrentMode()),
      "registers " + Hex(registers.data(), registers.size()),
      "identity " + Hex(flash.data() + 18, 12),
      "events " + Hex32(mcu.EventBits()).substr(6),
      "reader_block " + Hex(block.data(), block.size()),
      "restarts " + std::to_string(mcu.Restarts()),
      "ioctl6 " + std::to_string(Devices()->spi->PrepareCount()),
  };
  for (u8 p = 0; p < 4; ++p) lines.push_back("queue " + std::to_string(p) + " " + std::to_string(mcu.QueuedFrames(p)));
  // Inputs whose six setting bytes are all zero are left out to keep the reply short.
  const auto settings = mcu.InputSettings();
  for (u8 i = 0; i < 16; ++i)
    if (settings[i] != std::array<u8, 6>{})
      lines.push_back("input_settings " + std::to_string(i) + " " + Hex(settings[i].data(), 6));
  const auto log = mcu.CommandLog();
  // The last eight commands, oldest first; with 11 in the log it starts at index 3. The size is
  // tested first because the subtraction is unsigned and would wrap for a shorter log.
  for (size_t i = log.size() > 8 ? log.size() - 8 : 0; i < log.size(); ++i)
    lines.push_back("command " + std::to_string(log[i].code) + " " + Hex(log[i].request.data(), log[i].request.size()));
  return Ok(lines);
}

ConsoleReply Outputs(const Args& a) {
  if (!a.empty()) return Refuse("usage: outputs");
  const auto channels = Devices()->mcu->Channels();
  std::vector<std::string> lines;
  for (u8 k = 0; k < 16; ++k) {
    const auto& c = channels[k];
    // Stays "off" for any state other than On and Pattern. On shows three of the channel's values
    // and Pattern five.
    std::string state = "off";
    if (c.state == SimMcu::ChannelState::On) {
      state =
          "on:" + std::to_string(c.values[0]) + "," + std::to_string(c.values[1]) + "," + std::to_string(c.values[2]);
    } else if (c.state == SimMcu::ChannelState::Pattern) {
      state = "pattern:" + std::to_string(c.values[0]);
      for (int i = 1; i < 5; ++i) state += "," + std::to_string(c.values[i]);
    }
    // The two flags are printed as two digits without a space, as in "3 on:1,2,3 flags 10".
    lines.push_back(std::to_string(k) + " " + state + " flags " + (c.first ? "1" : "0") + (c.second ? "1" : "0"));
  }
  return Ok(lines);
}

ConsoleReply Tamper(const Args& a) {
  if (a.size() != 1 || (a[0] != "open" && a[0] != "closed")) return Refuse("usage: tamper open|closed");
  Devices()->icm->SetTamper(a[0] == "open");
  return Ok();
}

ConsoleReply LockPower(const Args& a) {
  if (a.size() != 1 || (a[0] != "fault" && a[0] != "ok")) return Refuse("usage: lockpower fault|ok");
  Devices()->icm->SetLockPowerFault(a[0] == "fault");
  return Ok();
}

ConsoleReply LockFail(const Args& a) {
  u64 line = 0, value = 0;
  // Lines are numbered from 1 to 4 and reach the model with that same number, not counted from 0.
  if (a.size() != 2 || !Number(a[0], 4, &line) || line < 1) return Refuse("usage: lockfail L failed|ok|V");
  if (a[1] == "failed")
    value = SimIcm::kLineFailure;
  else if (a[1] == "ok")
    value = SimIcm::kLineNormal;
  else if (!Number(a[1], 0xFF, &value))
    return Refuse("bad line value " + a[1]);
  // The words failed and ok are names for two of the line values; a number from 0 to 255 sets any
  // other directly.
  Devices()->icm->SetLockLine(u8(line), u8(value));
  return Ok();
}

// At once for the monitor; board.conf carries it to the registry at the next boot.
ConsoleReply Jumper(const Args& a) {
  // The name is translated only when both words are there; otherwise the empty key leads to the
  // usage below, as an unknown name does.
  const std::string key = a.size() == 2 ? ConsoleLineCommand::JumperKey(a[0]) : std::string();
  if (key.empty() || (a[1] != "fitted" && a[1] != "open")) return Refuse("usage: jumper JP2|JP3 fitted|open");
  const u8 bit = key == "jp2" ? SimIcm::kJumperJp2 : SimIcm::kJumperJp3;
  auto devices = Devices();
  devices->icm->SetJumper(bit, a[1] == "fitted");
  // The file is loaded before it is saved so that its other settings are carried over.
  platform::BoardConf conf = platform::BoardConf::Load(devices->folder / "board.conf");
  conf.Set(key, a[1]);
  if (!conf.Save(devices->folder / "board.conf")) return Refuse("cannot write board.conf");
  return Ok();
}

// "relays history [N]" and "locks history [N]": the last N requests (all without N), newest last.
ConsoleReply History(const Args& a, const std::string& usage, std::vector<std::string> lines) {
  // The word history itself is the first argument, so N is the second.
  u64 count = RecentLog<std::string>::kCapacity;
  if (a.size() > 2 || (a.size() == 2 && !Number(a[1], kMaxCount, &count))) return Refuse(usage);
  // Cuts from the front, where the oldest are: 12 lines with N of 5 lose the first 7. An N of 0
  // leaves none, and an N larger than the log changes nothing.
  if (lines.size() > count) lines.erase(lines.begin(), lines.end() - std::ptrdiff_t(count));
  return Ok(lines);
}

ConsoleReply RelayHistory(const Args& a) {
  return History(a, "usage: relays [history [N]]", Devices()->icm->RelayHistory());
}

// The model keeps "T O M"; the console names the fields.
ConsoleReply LockHistory(const Args& a) {
  std::vector<std::string> lines;
  for (const std::string& entry : Devices()->icm->OutputHistory()) {
    // "120 3 1" becomes "tick 120 output 3 mode 1". Each entry stays one line, so History can
    // count lines afterwards.
    std::istringstream fields(entry);
    std::string tick, output, mode;
    fields >> tick >> output >> mode;
    lines.push_back("tick " + tick + " output " + output + " mode " + mode);
  }
  return History(a, "usage: locks [history [N]]", std::move(lines));
}

ConsoleReply Relays(const Args& a) {
  if (!a.empty() && a[0] == "history") return RelayHistory(a);
  if (!a.empty()) return Refuse("usage: relays [history [N]]");
  const auto relays = Devices()->icm->Relays();
  std::vector<std::string> lines;
  // Relays are shown as 1 to 4 but stored from 0. A stored 0 means that the relay has not been
  // set, which is kept apart from off.
  for (int r = 0; r < 4; ++r)
    lines.push_back(std::to_string(r + 1) + " " +
                    (relays[r] == SimIcm::kRelayOn ? "on"
                     : relays[r]                   ? "off"
                                                   : "unset"));
  return Ok(lines);
}

ConsoleReply Locks(const Args& a) {
  if (!a.empty() && a[0] == "history") return LockHistory(a);
  if (!a.empty()) return Refuse("usage: locks [history [N]]");
  const auto locks = Devices()->icm->Locks();
  std::vector<std::string> lines;
  // Read after the locks have been copied, so that an output set in between does not come out with
  // a time later than now.
  const u32 now = platform::TickCount();
  for (int o = 0; o < 8; ++o) {
    // Mode 0 marks an output that has not been set, and there is no age to show for it.
    if (!locks[o].mode)
      lines.push_back(std::to_string(o + 1) + " unset");
    else
      lines.push_back(std::to_string(o + 1) + " mode " + std::to_string(locks[o].mode) + " age_ms " +
                      std::to_string(now - locks[o].tick));
  }
  return Ok(lines);
}

ConsoleReply Power(const Args& a) {
  // The order must match SimPmm::kLines, because the same index is used for both when showing and
  // when setting.
  static const char* kNames[5] = {"ac", "dc", "aux", "reader", "warning"};
  SimPmm& pmm = *Devices()->pmm;
  if (a.empty()) {
    const ConditionValues v = Devices()->conditions->Get();
    std::vector<std::string> lines;
    for (int i = 0; i < 5; ++i)
      lines.push_back(std::string(kNames[i]) + " " + (pmm.LineActive(SimPmm::kLines[i]) ? "active" : "inactive"));
    lines.push_back(std::string("reader_power ") + (pmm.ReaderPower() ? "on" : "off"));
    lines.push_back("set_point " + std::to_string(pmm.SetPoint()));
    lines.push_back("readings " + std::to_string(v.readingA) + " " + std::to_string(v.readingB) + " " +
                    std::to_string(v.readingATest));
    for (const auto& entry : pmm.Log()) lines.push_back("log " + entry);
    return Ok(lines);
  }
  // Has to come before the check below, which would refuse the word broken.
  if (a.size() == 2 && a[0] == "reader-control" && (a[1] == "broken" || a[1] == "ok")) {
    pmm.SetReaderControlBroken(a[1] == "broken");
    return Ok();
  }
  if (a.size() != 2 || (a[1] != "fail" && a[1] != "ok"))
    return Refuse("usage: power [ac|dc|aux|reader|warning fail|ok]");
  // The names are unique, so the first match sets its line and ends the command.
  for (int i = 0; i < 5; ++i) {
    if (a[0] != kNames[i]) continue;
    pmm.SetLineFailed(SimPmm::kLines[i], a[1] == "fail");
    return Ok();
  }
  return Refuse("unknown power line " + a[0]);
}

ConsoleReply Battery(const Args& a) {
  u64 readingA = 0, readingB = 0, readingTest = 0;
  if ((a.size() != 2 && a.size() != 3) || !Number(a[0], 0xFFFFFFFF, &readingA) ||
      !Number(a[1], 0xFFFFFFFF, &readingB) || (a.size() == 3 && !Number(a[2], 0xFFFFFFFF, &readingTest)))
    return Refuse("usage: battery A B [A_TEST]");
  // Without a third number the test reading equals the first: "battery 700 690" sets 700, 690 and
  // 700.
  Devices()->pmm->SetReadings(u32(readingA), u32(readingB), u32(a.size() == 3 ? readingTest : readingA));
  return Ok();
}

ConsoleReply Clock(const Args& a) {
  SimRtc& rtc = *Devices()->rtc;
  if (a.empty()) {
    const auto registers = rtc.Registers();
    return Ok({"registers " + Hex(registers.data(), registers.size())});
  }
  u64 reg = 0, value = 0;
  if (a.size() == 3 && a[0] == "reg" && Number(a[1], 7, &reg)) {
    if (a[2] == "auto") {
      // -1 takes the override away. Typed values are 0 to 255 and so cannot be mistaken for it.
      rtc.SetOverride(u8(reg), -1);
      return Ok();
    }
    // One or two hexadecimal digits; anything else falls through to the usage at the end.
    if (a[2].size() <= 2 && Number(a[2], 0xFF, &value, 16)) {
      rtc.SetOverride(u8(reg), int(value));
      return Ok();
    }
  }
  if (a.size() == 2 && a[0] == "fail" && (a[1] == "on" || a[1] == "off")) {
    rtc.SetFailingReads(a[1] == "on");
    return Ok();
  }
  return Refuse("usage: clock [reg R HH|auto | fail on|off]");
}

ConsoleReply Link(const Args& a) {
  u64 adapter = 0;
  // The lower bound is tested apart, as Number itself accepts 0.
  if (a.size() != 2 || !Number(a[0], 2, &adapter) || adapter < 1 || (a[1] != "up" && a[1] != "down"))
    return Refuse("usage: link 1|2 up|down");
  Devices()->uio->SetLink(u8(adapter), a[1] == "up");
  return Ok();
}

}  // namespace

// A saved line that no longer arms (an older board's, or edited by hand) is left out.
void ArmSavedFailures(SimDevices& devices) {
  for (const std::string& line : SavedFailures(devices)) {
    const Args a = ConsoleLines::Words(line);
    // ArmFailure needs somewhere to report this, but nothing is saved here and the file keeps its
    // lines, so it is not used.
    bool off = false;
    if (!a.empty()) ArmFailure(devices, a, &off);
  }
}

void RegisterDeviceCommands() {
  const std::pair<const char*, ConsoleReply (*)(const Args&)> commands[] = {
      {"card", &Card},         {"key", &Key},
      {"frame", &Frame},       {"reader", &Reader},
      {"input", &Input},       {"inputs", &Inputs},
      {"mcu", &Mcu},           {"outputs", &Outputs},
      {"tamper", &Tamper},     {"lockpower", &LockPower},
      {"lockfail", &LockFail}, {"jumper", &Jumper},
      {"relays", &Relays},     {"locks", &Locks},
      {"power", &Power},       {"battery", &Battery},
      {"clock", &Clock},       {"link", &Link},
  };
  // The table is local to this function, so each lambda keeps its own copy of the handler pointer.
  for (const auto& command : commands) {
    platform::RegisterConsoleCommand(command.first, [handler = command.second](const Args& args) {
      // Tested at each call and not at registration, since the commands may be registered before
      // there are devices.
      if (!SimDevices::Current()) return Refuse("no devices");
      return handler(args);
    });
  }
}

}  // namespace board
