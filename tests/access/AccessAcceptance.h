#pragma once
// The access decision's checks in their fixed order, one row each: what the row arranges,
// the messages it posts at the door, and what the door shows afterwards. The rows come from
// four tables, one per part of the decision; AccessAcceptanceTest.cpp runs them all.
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

#include "access/AccessCodes.h"
#include "core/ControllerMessage.h"
#include "tests/access/AccessRig.h"

// The card of the rows.
constexpr u64 kAcceptanceCard = 0x00ABCDEF;

struct AccessRowMessage {
  u16 code;
  u16 index;  // as posted: message 45 at its on-board port
  u32 a = 0;
  u32 b = 0;
};

// The door's waits after the row's messages.
struct AccessRowWaits {
  bool pin = false;
  bool secondCard = false;
  bool keypad = false;
  bool deferred = false;
  bool paired = false;
  bool operator==(const AccessRowWaits&) const = default;
};

// The access unlock after the row: countdown slot 4 and the door's unlock element.
struct AccessRowUnlock {
  u16 seconds;
  u16 element;
  bool operator==(const AccessRowUnlock&) const = default;
};

struct AccessRow {
  const char* step = "";  // the row's name: letters, digits and underscores only
  std::function<void(AccessRig&)> arrange{};
  std::vector<AccessRowMessage> messages{};
  u16 door = 0;
  // The door's class-9 records in order; each is also message 46 with its parameter.
  std::vector<AccessRig::Record> events{};
  // The output link signals of the door, in order: (code, on).
  std::vector<std::pair<u8, u8>> links{};
  // The reasons of the door's wired relay actions, in order (265 granted, 269 other denied, ...).
  std::vector<u32> relayReasons{};
  std::optional<AccessRowUnlock> unlock{};  // none: slot 4 stopped
  AccessRowWaits waits{};
  // The card and PIN messages the door dropped.
  u32 drops = 0;
  // Run after the messages, before the checks: what is not a message (a timer's expiry).
  std::function<void(AccessRig&)> then{};
};

inline void PrintTo(const AccessRow& row, std::ostream* out) { *out << row.step; }

// A class-9 record of the card of the rows.
inline AccessRig::Record CardEvent(u8 code, u8 flags = 0, u64 card = kAcceptanceCard) {
  return {u16(code << 8 | flags), u32(card), u32(card >> 32)};
}
inline AccessRowMessage CardMessage(u16 door = 0, u64 card = kAcceptanceCard) {
  return {kMsgCardDecoded, door, u32(card), u32(card >> 32)};
}

// The four tables: routing, events and requests; the card path; PIN, second card and grant;
// areas and passback.
std::vector<AccessRow> RoutingAcceptanceRows();
std::vector<AccessRow> CardAcceptanceRows();
std::vector<AccessRow> GrantAcceptanceRows();
std::vector<AccessRow> AreasAcceptanceRows();
