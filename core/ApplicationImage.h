#pragma once
// The application image, as a host sends it and as the flash application block
// \NandDisk\App\Bloc.BIN keeps it: a 512-byte little-endian header, then the
// microcontroller image, then the executable. Every reader of the header goes through
// these offsets.
#include "platform/Types.h"

constexpr u32 kImageHeaderBytes = 512;
constexpr char kApplicationImageTag[] = "R588";  // at 0, 4 characters
constexpr u32 kImageTotalOffset = 8;  // u32, header included
constexpr u32 kImageVersionOffset = 12;  // u32, VersionToBcd form
constexpr u32 kImageMcuLengthOffset = 16;  // u32
constexpr u32 kImageExecutableLengthOffset = 20;  // u32, never 0
constexpr u32 kImageRequiredVersionOffset = 24;  // text ending in NUL, before 256
constexpr u32 kImageRequiredVersionEnd = 256;
constexpr u32 kImageBuildDateOffset = 256;  // century, year, month, day, h, m, s
constexpr u32 kImageChecksumOffset = 264;  // u16: every other byte summed
constexpr u32 kImageMaxTotal = 0x800000;
static_assert(kImageChecksumOffset + 2 <= kImageHeaderBytes);

// States of an application image, as the checks give them and g_ApplicationInfo keeps them.
constexpr u8 kImageValid = 0;
constexpr u8 kImageInvalid = 1;
constexpr u8 kImageAbsent = 2;  // or not an application image
