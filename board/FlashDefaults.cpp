/*
 * Builds a board's first signature block from its board.conf and writes it to the flash.
 * CreateFlashDefaults has BuildSignatureBlock fill a zeroed image, check the given values and seal
 * it, then stores the ECC-4 file and the block and sets the registry value. Reasons for refusal
 * gather in one string, so one run can report several bad keys. ReadSignature goes the other way
 * and accepts a block only when its marker and sum both hold.
 */
#include "board/FlashDefaults.h"

#include <cstring>
#include <string_view>
#include <system_error>

#include "board/FlashBlocks.h"
#include "platform/Hal.h"
#include "platform/HostFile.h"
#include "platform/LittleEndian.h"
#include "platform/Registry.h"

namespace board {

namespace fs = std::filesystem;
using Layout = SignatureLayout;

namespace {

constexpr u64 kDefaultSerial = 100001;
constexpr u64 kDefaultRtcControl = 0x10;

// The u32 words of the power module, each from its board.conf key.
struct PowerWord {
  const char* key;
  u32 at;
  u64 fallback;
};
constexpr PowerWord kPowerWords[] = {
    {"set_point", Layout::kNormalSetPointAt, 50},
    {"test_set_point", Layout::kTestSetPointAt, 0},
    {"low_reading", Layout::kLowReadingAt, 120},
    {"level0", Layout::kLevel0At, 125},
    {"level2", Layout::kLevel2At, 115},
    {"battery_test_ms", Layout::kBatteryTestMsAt, 10000},
};

// Joins reasons with "; " so that a later one does not replace an earlier one; a null error drops
// the text.
void Note(std::string* error, const std::string& text) {
  if (!error) return;
  if (!error->empty()) *error += "; ";
  *error += text;
}

// A number key no larger than max; the fallback when missing.
bool TakeNumber(const platform::BoardConf& conf, std::string_view key, u64 fallback, u64 max, u64* value,
                std::string* error) {
  if (!conf.Has(key)) {
    *value = fallback;
    return true;
  }
  // GetNumber gives its fallback for a value that is not a number: two fallbacks tell.
  *value = conf.GetNumber(key, 0);
  // Text such as "abc" yields 0 on the first call and 1 here, so the two differ, while a real 0
  // yields 0 both times. *value is already overwritten by then, so only the result tells whether
  // it counts.
  if (*value != conf.GetNumber(key, 1) || *value > max) {
    Note(error, std::string(key) + " = " + conf.Get(key) + " is not a number up to " + std::to_string(max));
    return false;
  }
  return true;
}

// "aa:bb:cc:dd:ee:ff" in hexadecimal.
bool ParseMac(const std::string& text, u8* mac) {
  if (text.size() != 17) return false;
  for (u32 i = 0; i < Layout::kMacBytes; ++i) {
    // Pairs start at 0, 3, 6 and so on, so the colon before pair i is at 3 * i - 1: index 2 for i
    // = 1, index 14 for i = 5.
    if (i > 0 && text[3 * i - 1] != ':') return false;
    unsigned byte = 0;
    for (char c : text.substr(3 * i, 2)) {
      const char* digits = "0123456789abcdef";
      const char* digit = std::strchr(digits, c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
      // strchr also finds the closing zero of digits, so a zero character in the text needs its
      // own refusal.
      if (!digit || c == 0) return false;
      byte = byte * 16 + unsigned(digit - digits);
    }
    mac[i] = u8(byte);
  }
  return true;
}

}  // namespace

u32 SignatureSum(const SignatureImage& block) {
  u32 sum = 0;
  // The range takes in the marker at 1016 but not the sum itself. 1,020 bytes of 255 add up to
  // 260,100, so the u32 cannot overflow.
  for (u32 at = 0; at < Layout::kSumAt; ++at) sum += block[at];
  return sum;
}

void SealSignature(SignatureImage* block) {
  // The marker must be stored first, because its four bytes are part of the sum.
  platform::StoreU32(block->data() + Layout::kMarkerAt, Layout::kMarker);
  platform::StoreU32(block->data() + Layout::kSumAt, SignatureSum(*block));
}

bool IsSignatureSealed(const SignatureImage& block) {
  return platform::LoadU32(block.data() + Layout::kMarkerAt) == Layout::kMarker &&
         platform::LoadU32(block.data() + Layout::kSumAt) == SignatureSum(block);
}

bool ReadSignature(const fs::path& folder, SignatureImage* block) {
  // A missing block file reads as 0xFF bytes with result 0, so it is the marker test that turns it
  // down.
  return FlashBlocks(folder).Read(platform::kTagSignature, block->data(), Layout::kBytes) == 0 &&
         IsSignatureSealed(*block);
}

bool BuildSignatureBlock(const platform::BoardConf& conf, SignatureImage* block, std::string* error) {
  // The work is done on a local image, so *block stays untouched on failure; bytes that no key
  // sets stay zero, as does the rest of a short board_text.
  SignatureImage image{};
  bool ok = true;
  std::string text = conf.Get("board_text", "0000");
  if (text.size() > Layout::kTextBytes) {
    Note(error, "board_text = " + text + " is longer than 4 characters");
    ok = false;
  } else {
    std::memcpy(image.data() + Layout::kTextAt, text.data(), text.size());
  }
  u64 options = 0, options2 = 0, serial = 0, rtcControl = 0;
  // TakeNumber stands before && ok so that it runs, and notes its reason, even after an earlier
  // key failed.
  ok = TakeNumber(conf, "option52", Layout::kOptionMcuFitted, 0xFFFFFFFF, &options, error) && ok;
  ok = TakeNumber(conf, "option56", 0, 0xFFFFFFFF, &options2, error) && ok;
  ok = TakeNumber(conf, "serial", kDefaultSerial, 0xFFFFFFFF, &serial, error) && ok;
  ok = TakeNumber(conf, "rtc_control", kDefaultRtcControl, 0xFF, &rtcControl, error) && ok;
  // mcu and chain, when given, decide their option bits over option52 and option56.
  const std::string mcu = conf.Get("mcu", ""), chain = conf.Get("chain", "");
  // With mcu = absent the default option52 of 0x40000000 becomes 0; without the key the bit stays
  // as option52 has it.
  if (mcu == "fitted" || mcu == "absent")
    options = mcu == "fitted" ? options | Layout::kOptionMcuFitted : options & ~u64(Layout::kOptionMcuFitted);
  else if (!mcu.empty())
    ok = (Note(error, "mcu = " + mcu + " is not fitted or absent"), false);
  if (chain == "yes" || chain == "no")
    options2 = chain == "no" ? options2 | Layout::kOption2NoChain : options2 & ~u64(Layout::kOption2NoChain);
  else if (!chain.empty())
    ok = (Note(error, "chain = " + chain + " is not yes or no"), false);
  platform::StoreU32(image.data() + Layout::kOptionsAt, u32(options));
  platform::StoreU32(image.data() + Layout::kOptions2At, u32(options2));
  // The power module's set-points and thresholds and the battery test's sampling time.
  for (const PowerWord& word : kPowerWords) {
    u64 value = 0;
    ok = TakeNumber(conf, word.key, word.fallback, 0xFFFFFFFF, &value, error) && ok;
    platform::StoreU32(image.data() + word.at, u32(value));
  }
  u64 readerTiming = 0;
  ok = TakeNumber(conf, "reader_timing", 0, 0xFF, &readerTiming, error) && ok;
  image[Layout::kReaderTimingAt] = u8(readerTiming);
  platform::StoreU32(image.data() + Layout::kSerialAt, u32(serial));
  image[Layout::kRtcControlAt] = u8(rtcControl);
  u8* mac = image.data() + Layout::kMacAt;
  if (!conf.Has("mac")) {
    // Locally administered, the serial number's low three bytes after 02:00:00.
    const u8 derived[Layout::kMacBytes] = {0x02, 0x00, 0x00, u8(serial >> 16), u8(serial >> 8), u8(serial)};
    // The default serial 100001 is 0x0186A1, which gives 02:00:00:01:86:A1.
    std::memcpy(mac, derived, sizeof derived);
  } else if (!ParseMac(conf.Get("mac"), mac)) {
    Note(error, "mac = " + conf.Get("mac") + " is not an Ethernet address aa:bb:cc:dd:ee:ff");
    ok = false;
  }
  if (!ok) return false;
  SealSignature(&image);
  *block = image;
  return true;
}

bool CreateFlashDefaults(const fs::path& folder, const platform::BoardConf& conf, std::string* error) {
  bool ok = true;
  FlashBlocks flash(folder);
  fs::path signature = flash.BlockFile(platform::kTagSignature);
  std::error_code ec;
  // Only the file's presence counts here: an existing block is kept even when its seal does not
  // hold.
  if (!fs::exists(signature, ec)) {
    SignatureImage block;
    if (!BuildSignatureBlock(conf, &block, error)) return false;
    fs::create_directories(signature.parent_path(), ec);
    // The signature block goes last: a flash that has it is complete.
    if (conf.GetFlag("flash_ecc4", true) && platform::ReplaceHostFile(flash.Ecc4File(), "") != 0) {
      Note(error, "cannot write " + flash.Ecc4File().string());
      return false;
    }
    std::string_view bytes(reinterpret_cast<const char*>(block.data()), block.size());
    // A failure here does not end the call: the registry value is still tried.
    if (platform::ReplaceHostFile(signature, bytes) != 0) {
      Note(error, "cannot write " + signature.string());
      ok = false;
    }
  }
  // This also runs for a flash that already had its block.
  if (!platform::RegistrySetBoardString(folder, kBaseImageKey, u"ImageVersion", kBaseImageVersion, true)) {
    Note(error, "cannot write the registry value ImageVersion");
    ok = false;
  }
  return ok;
}

}  // namespace board
