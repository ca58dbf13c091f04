#pragma once
// What a new board's flash and base image hold before the application first runs: a
// signature block made from board.conf, the ECC-4 format, and the base image's version in
// the registry.
#include <array>
#include <filesystem>
#include <string>

#include "platform/BoardConf.h"
#include "platform/Types.h"

namespace board {

// The signature block (the flash block PCBD): 1,024 bytes that name the board, sealed by a
// marker and the sum of the bytes before the sum. The fields a new board gets:
struct SignatureLayout {
  static constexpr u32 kBytes = 1024;
  static constexpr u32 kTextAt = 24;  // 4 characters
  static constexpr u32 kTextBytes = 4;
  static constexpr u32 kOptionsAt = 52;   // u32; bit 30: the I/O microcontroller is fitted
  static constexpr u32 kOptions2At = 56;  // u32; bit 2: no expansion chain
  static constexpr u32 kSerialAt = 92;    // u32
  static constexpr u32 kMacAt = 100;      // 6 bytes
  static constexpr u32 kMacBytes = 6;
  static constexpr u32 kNormalSetPointAt = 124;  // u32 word 31
  static constexpr u32 kTestSetPointAt = 128;    // u32 word 32
  static constexpr u32 kLowReadingAt = 136;      // u32 word 34
  static constexpr u32 kLevel0At = 140;          // u32 word 35
  static constexpr u32 kLevel2At = 144;          // u32 word 36
  static constexpr u32 kBatteryTestMsAt = 160;   // u32 word 40
  static constexpr u32 kRtcControlAt = 220;      // u8
  static constexpr u32 kReaderTimingAt = 228;    // u8
  static constexpr u32 kMarkerAt = 1016;         // u32
  static constexpr u32 kSumAt = 1020;            // u32: bytes 0..1019 added as unsigned bytes
  static constexpr u32 kMarker = 0xA55A5AA5;
  static constexpr u32 kOptionMcuFitted = 0x40000000;
  static constexpr u32 kOption2NoChain = 0x4;
};

using SignatureImage = std::array<u8, SignatureLayout::kBytes>;

// The sum the block's last word holds.
u32 SignatureSum(const SignatureImage& block);
// Writes the marker, then the sum.
void SealSignature(SignatureImage* block);
bool IsSignatureSealed(const SignatureImage& block);
// The board's sealed signature block from its flash; false when it has none.
bool ReadSignature(const std::filesystem::path& folder, SignatureImage* block);

// The sealed signature block from the keys board_text, option52, option56, serial, mac,
// rtc_control, reader_timing and the power module's set_point, test_set_point, low_reading,
// level0, level2 and battery_test_ms. false, with the reason in *error, when a given value cannot be taken.
bool BuildSignatureBlock(const platform::BoardConf& conf, SignatureImage* block, std::string* error);

// A flash without a signature block gets one (flash/PCBD.bin) and, unless flash_ecc4 = no,
// the ECC-4 format (flash/ecc4); a flash with one is left alone. The registry value
// "ImageVersion" is written when missing. false with the reasons in *error.
bool CreateFlashDefaults(const std::filesystem::path& folder, const platform::BoardConf& conf, std::string* error);

inline constexpr char16_t kBaseImageKey[] = u"\\SOFTWARE\\Halvion\\RZ500";
inline constexpr char16_t kBaseImageVersion[] = u"2.10.01";

}  // namespace board
