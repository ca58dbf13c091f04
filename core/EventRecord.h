#pragma once
// The 26-byte event record, the same in memory, in the event store's files and in every
// reader, and the event classes of its byte 8. Every field is read and written here.
#include <algorithm>
#include <array>
#include <span>

#include "platform/LittleEndian.h"
#include "platform/Types.h"

enum class EventClass : u8 {
  kController = 2,
  kDoor = 3,
  kInput = 4,
  kModuleEvent = 5,
  kModuleIdentity = 7,
  kDoorFloor = 8,
  kAccessDecision = 9,
  kDoorTransaction = 10,
  kFloorSelection = 11,
  kCommModeChange = 14,
  kDoorState = 15,
  kDoorStatus = 16,
  kRelay = 17,
  kOutput = 18,
  kAreaCounts = 19,
  kRawReaderData = 21,
  kModuleStatusBits = 73,
  kPluginPanel = 88,
  kModuleFirmwareMismatch = 90,
  kModuleUnit = 91,
};

struct EventRecord {
  static constexpr u32 kBytes = 26;
  static constexpr u32 kTimeStampBytes = 8;  // second, minute, hour, day, month, year % 100, century, 0
  static constexpr u32 kClassOffset = 8;
  static constexpr u32 kHostOfflineOffset = 9;
  static constexpr u32 kSourceOffset = 10;
  static constexpr u32 kParameterOffset = 12;
  static constexpr u32 kWord1Offset = 14;
  static constexpr u32 kWord2Offset = 18;
  static constexpr u32 kChecksumOffset = 22;

  std::array<u8, kBytes> bytes{};

  u8 Class() const { return bytes[kClassOffset]; }
  void SetClass(EventClass value) { bytes[kClassOffset] = u8(value); }
  u8 HostOffline() const { return bytes[kHostOfflineOffset]; }
  u16 Source() const { return platform::LoadU16(&bytes[kSourceOffset]); }
  void SetSource(u16 value) { platform::StoreU16(&bytes[kSourceOffset], value); }
  u16 Parameter() const { return platform::LoadU16(&bytes[kParameterOffset]); }
  void SetParameter(u16 value) { platform::StoreU16(&bytes[kParameterOffset], value); }
  u32 Word1() const { return platform::LoadU32(&bytes[kWord1Offset]); }
  void SetWord1(u32 value) { platform::StoreU32(&bytes[kWord1Offset], value); }
  u32 Word2() const { return platform::LoadU32(&bytes[kWord2Offset]); }
  void SetWord2(u32 value) { platform::StoreU32(&bytes[kWord2Offset], value); }

  // The sum, modulo 2^32, of the 26 bytes taken as signed 8-bit values, with the checksum
  // bytes counted as zero.
  static u32 Checksum(std::span<const u8, kBytes> record) {
    u32 sum = 0;
    for (u32 i = 0; i < kChecksumOffset; ++i) sum += u32(i32(i8(record[i])));
    return sum;
  }
  static void Seal(std::span<u8, kBytes> record) { platform::StoreU32(&record[kChecksumOffset], Checksum(record)); }
  // An all-zero record sums to zero but was never written: no event is all zeros.
  static bool IsSealed(std::span<const u8, kBytes> record) {
    const bool zero = std::all_of(record.begin(), record.end(), [](u8 b) { return b == 0; });
    return !zero && platform::LoadU32(&record[kChecksumOffset]) == Checksum(record);
  }
};
static_assert(sizeof(EventRecord) == EventRecord::kBytes);
static_assert(EventRecord::kChecksumOffset + 4 == EventRecord::kBytes);
