#pragma once
// The card database's records: the stored card (CardRecord, 39 bytes, or 75 with the
// extended levels, always held in a 75-byte block), the entry the card index refers to, and
// the layout of the host's card record.
#include <bit>
#include <cstddef>

#include "platform/Types.h"

static_assert(std::endian::native == std::endian::little, "card records are stored as they lie in memory");

enum CardFlag : u8 {
  kCardDateHold = 0x01,
  kCardTraced = 0x02,
  kCardNeedsPin = 0x04,
  kCardPassback = 0x08,
  kCardExtendedUnlock = 0x10,
  kCardExtended = 0x20,
  kCardMultiSwipe = 0x40,
  kCardLost = 0x80,
};

#pragma pack(push, 1)

// Also the 75-byte block of Cards.DAT. Dates: bits 0..6 year - 2000, 7..10 month, 11..15 day.
struct CardRecord {
  static constexpr u32 kShortBytes = 39;
  static constexpr u32 kDoors = 16;
  static constexpr u32 kLevels = 12;

  u64 number;
  u32 pin;  // 8 BCD digits, the least significant in the low nibble
  u8 level;
  u32 userWord;
  u8 flags;  // CardFlag
  u16 startDate;
  u16 endDate;
  u8 doors[kDoors];  // bits 0..6 a schedule, bit 7 grant
  u8 endTime;        // bits 0..5 hour, bits 6..7 quarter hour
  u8 levels[kLevels];
  u16 levelEndDates[kLevels];
};
static_assert(sizeof(CardRecord) == 75);
static_assert(offsetof(CardRecord, pin) == 8 && offsetof(CardRecord, level) == 12);
static_assert(offsetof(CardRecord, userWord) == 13 && offsetof(CardRecord, flags) == 17);
static_assert(offsetof(CardRecord, startDate) == 18 && offsetof(CardRecord, endDate) == 20);
static_assert(offsetof(CardRecord, doors) == 22 && offsetof(CardRecord, endTime) == 38);
static_assert(offsetof(CardRecord, levels) == CardRecord::kShortBytes && offsetof(CardRecord, levelEndDates) == 51);

#pragma pack(pop)

// What the card index refers to, through a 32-bit handle (CCards::Resolve). The record
// pointer lives only in memory: no file or frame ever carries it.
struct CardEntry {
  u8 valid;   // 0 once deleted: a holder of the handle finds the card gone
  u8 area;    // bits 0..3
  u32 handle;
  CardRecord* record;
};

// The card part of the host's card messages, by byte offset. A field is read only when it
// lies wholly inside the record's length.
namespace HostCard {
constexpr u32 kFlags = 0;  // bits 0..4 as the card's, bit 5 the multi-swipe flag, bit 7 extended
constexpr u32 kLevel = 1;
constexpr u32 kArea = 2;  // 15 leaves the area unchanged
constexpr u32 kPin = 3;   // u32, binary
constexpr u32 kNumber = 7;
constexpr u32 kStartDate = 15;
constexpr u32 kEndDate = 17;
// The standard layout.
constexpr u32 kUserWord = 19;
constexpr u32 kDoors = 23;
constexpr u32 kEndTime = 39;
// The extended layout.
constexpr u32 kLevels1 = 19;      // levels 1..6
constexpr u32 kLevelDates1 = 25;  // u16 end dates of levels 1..6
constexpr u32 kLevels7 = 37;      // levels 7..12
constexpr u32 kLevelDates7 = 43;
constexpr u32 kExtendedDoors = 55;
constexpr u32 kExtendedUserWord = 71;
constexpr u32 kExtendedEndTime = 75;

constexpr u8 kHostMultiSwipe = 0x20;
constexpr u8 kHostExtended = 0x80;
constexpr u32 kMaxBytes = kExtendedEndTime + 1;
}  // namespace HostCard
