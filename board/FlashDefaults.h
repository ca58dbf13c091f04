#pragma once
// What a new board's flash and base image hold before the application first runs: a
// signature block made from board.conf, the ECC-4 format, and the base image's version in
// the registry.
#include <array>
#include <filesystem>
#include <string>

#include "core/SignatureBlock.h"
#include "platform/BoardConf.h"
#include "platform/Types.h"

namespace board {

using SignatureImage = std::array<u8, kSignatureSize>;

// The sealed signature block from the keys board_text, option52, option56, serial, mac and
// rtc_control. false, with the reason in *error, when a given value cannot be taken.
bool BuildSignatureBlock(const platform::BoardConf& conf, SignatureImage* block, std::string* error);

// A flash without a signature block gets one (flash/PCBD.bin) and, unless flash_ecc4 = no,
// the ECC-4 format (flash/ecc4); a flash with one is left alone. The registry value
// "ImageVersion" is written when missing. false with the reasons in *error.
bool CreateFlashDefaults(const std::filesystem::path& folder, const platform::BoardConf& conf, std::string* error);

inline constexpr char16_t kBaseImageKey[] = u"\\SOFTWARE\\Halvion\\RZ500";
inline constexpr char16_t kBaseImageVersion[] = u"2.10.01";

}  // namespace board
