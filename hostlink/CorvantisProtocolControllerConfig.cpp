// CCorvantisProtocol: the controller record's configuration from the host: the report entries
// and the controller settings with the host link's time-outs.
#include "hostlink/CorvantisProtocol.h"

#include <array>
#include <cstring>

#include "core/Controller.h"
#include "hostlink/ConfigFields.h"
#include "hostlink/HostController.h"
#include "core/ControllerMessage.h"
#include "core/StatusWord.h"
#include "hostlink/LinkObjects.h"
#include "hostlink/SerialLink.h"
#include "platform/Debug.h"

namespace {

using hostlink::Bits;
using hostlink::ConfigField;
using hostlink::DecodeFields;
using hostlink::kConfigLeastLength;
using hostlink::LockedController;
using hostlink::U16;
using hostlink::U32;
using hostlink::Whole;

constexpr u32 kDecisionModeOffset = offsetof(ControllerRecord, decisionMode);
constexpr u32 kPinLengthOffset = offsetof(ControllerRecord, SystemPINlength);

// Code 41: forty 5-byte report entries from byte 2; entry byte j goes to record byte
// 11 + 5i + kReportOrder[j].
constexpr u8 kReportEntries = 40;
constexpr u8 kReportEntryBytes = 5;
constexpr u8 kReportFirstByte = 2;
constexpr u16 kReportFirstOffset = offsetof(ControllerRecord, annunciation);
constexpr u8 kReportOrder[kReportEntryBytes] = {4, 3, 0, 1, 2};

// Code 42's plain fields, then its ten condition entries and eight area entries.
constexpr ConfigField kControllerFields[] = {
    Bits(2, 7, 1, 211),  Bits(2, 5, 2, 213),  Bits(2, 3, 2, 233),   Bits(2, 2, 1, 223),  Bits(2, 1, 1, 222),
    Bits(2, 0, 1, 221),  U32(3, 228),     Whole(7, 232),        Whole(8, 224),       Whole(9, 0),
    Whole(10, 2, 2),     Whole(11, 4, 2),     Whole(12, 9),         Whole(13, 10),       Whole(14, 7),
    Whole(15, 8),        Whole(16, 6),        Whole(17, 499),       Whole(18, 498),      Whole(19, 501),
    Whole(20, 500),      Whole(24, 215),      Whole(25, 345),       Whole(26, 344),      Bits(37, 5, 1, 392),
    U16(111, 218),   Bits(113, 0, 1, 220), Bits(113, 1, 1, 504), Bits(113, 2, 4, 506), Bits(113, 6, 1, 516),
    Bits(114, 0, 4, 502), Bits(114, 4, 4, 503), Whole(115, 505),     Whole(116, 517),     Bits(117, 0, 1, 518),
};

// Entry i (message bytes 27 + 2i, 28 + 2i) configures condition kConditionOrder[i].
constexpr u8 kConditionEntries = 10;
constexpr u8 kConditionOrder[kConditionEntries] = {5, 6, 7, 2, 1, 8, 0, 9, 4, 3};
constexpr u8 kConditionFirstByte = 27;
constexpr u16 kConditionFirstOffset = offsetof(ControllerRecord, conditions);
constexpr u8 kConditionBytes = sizeof(ConditionSettings);
constexpr u8 kConditionFields = 4;

// Area k = 1..8 from message bytes 7k + 40 .. 7k + 46.
constexpr u8 kAreaEntries = ControllerRecord::kAreas;
constexpr u8 kAreaFields = 7;

constexpr size_t kAllControllerFields =
    std::size(kControllerFields) + kConditionEntries * kConditionFields + kAreaEntries * kAreaFields;

constexpr std::array<ConfigField, kAllControllerFields> ControllerFields() {
  std::array<ConfigField, kAllControllerFields> fields{};
  size_t n = 0;
  for (const ConfigField& field : kControllerFields) fields[n++] = field;
  for (u8 i = 0; i < kConditionEntries; ++i) {
    const u8 byte = static_cast<u8>(kConditionFirstByte + 2 * i);
    const u16 group = static_cast<u16>(kConditionFirstOffset + kConditionBytes * kConditionOrder[i]);
    fields[n++] = Bits(byte, 6, 2, group);
    fields[n++] = Bits(byte, 4, 1, static_cast<u16>(group + 1));
    fields[n++] = Bits(byte, 3, 1, static_cast<u16>(group + 2));
    fields[n++] = Whole(static_cast<u8>(byte + 1), static_cast<u16>(group + 4), 2);
  }
  for (u8 k = 1; k <= kAreaEntries; ++k) {
    const u8 byte = static_cast<u8>(7 * k + 40);
    fields[n++] = Whole(byte, static_cast<u16>(236 + 12 * k));
    fields[n++] = Bits(static_cast<u8>(byte + 1), 6, 2, static_cast<u16>(426 + 8 * k));
    fields[n++] = Bits(static_cast<u8>(byte + 1), 4, 1, static_cast<u16>(427 + 8 * k));
    fields[n++] = Bits(static_cast<u8>(byte + 1), 3, 1, static_cast<u16>(428 + 8 * k));
    fields[n++] = Bits(static_cast<u8>(byte + 1), 2, 1, static_cast<u16>(244 + 12 * k));
    fields[n++] = Whole(static_cast<u8>(byte + 2), static_cast<u16>(430 + 8 * k), 2);
    fields[n++] = U32(static_cast<u8>(byte + 3), static_cast<u16>(240 + 12 * k));
  }
  return fields;
}

constexpr std::array<ConfigField, kAllControllerFields> kControllerTable = ControllerFields();

// The host link's three time-outs: message bytes 21..23, each the low byte of a u16.
constexpr std::array<ConfigField, 3> kTimeoutFields = {Whole(21, offsetof(SerialSettings, firstTimeout), 2),
                                                 Whole(22, offsetof(SerialSettings, secondTimeout), 2),
                                                 Whole(23, offsetof(SerialSettings, thirdTimeout), 2)};

// The serial link that faces the host: port 1 in mode 1, else port 3 (absent in the IP modes).
CSerialLink* HostFacingLink(const CController& controller) {
  return SerialLink(controller.GetCommMode() == kCommSerial1 ? 1 : 3);
}

void StoreTimeouts(const CController& controller, const u8* message) {
  CSerialLink* link = HostFacingLink(controller);
  if (!link) return;
  SerialSettings settings = link->GetSettings();
  DecodeFields(message, kTimeoutFields, reinterpret_cast<u8*>(&settings));
  // The rate index is the link's own, so the link cannot refuse it.
  link->SetSettings(settings, false);
}

// A new decision mode or PIN length under a loaded configuration wipes the unit: the stored
// cards and PINs no longer fit. With the defaults or the factory network settings in force
// the unit is still being set up, so nothing is wiped. Tested against the record before this message.
bool ResetsUnit(const CController& controller, const u8* before, const u8* after) {
  if (controller.StatusLow() & (kStatusDefaultsLoaded | kStatusNetworkFactory)) return false;
  return before[kDecisionModeOffset] != after[kDecisionModeOffset] || before[kPinLengthOffset] != after[kPinLengthOffset];
}

}  // namespace

u8 CCorvantisProtocol::ReceiveReportConfig(const u8* message, u8, Answer, CLinkFrame&) {
  CController* controller = LockedController();
  if (message[1] < kConfigLeastLength) return Refuse(kLength);
  if (!controller) return Refuse(kObject);
  ControllerRecord record = controller->GetControllerRecord();
  u8* bytes = reinterpret_cast<u8*>(&record);
  for (u8 i = 0; i < kReportEntries; ++i) {
    const u8* entry = message + kReportFirstByte + kReportEntryBytes * i;
    u8* target = bytes + kReportFirstOffset + kReportEntryBytes * i;
    for (u8 j = 0; j < kReportEntryBytes; ++j) target[kReportOrder[j]] = entry[j];
  }
  controller->SetControllerRecord(record, true);
  return 1;
}

u8 CCorvantisProtocol::ReceiveControllerConfig(const u8* message, u8, Answer, CLinkFrame&) {
  CController* controller = LockedController();
  if (message[1] < kConfigLeastLength) return Refuse(kLength);
  if (!controller) return Refuse(kObject);
  const ControllerRecord before = controller->GetControllerRecord();
  ControllerRecord record = before;
  const u8* old = reinterpret_cast<const u8*>(&before);
  u8* bytes = reinterpret_cast<u8*>(&record);
  DecodeFields(message, kControllerTable, bytes);
  if (ResetsUnit(*controller, old, bytes)) {
    platform::DebugPrintf(
        "CCorvantisProtocol::ReceiveControllerConfig - factory reset: decision mode %u to %u, PIN length %u to %u\r\n",
        unsigned(old[kDecisionModeOffset]), unsigned(bytes[kDecisionModeOffset]), unsigned(old[kPinLengthOffset]),
        unsigned(bytes[kPinLengthOffset]));
    controller->PostControllerMessage(kMsgReset, kResetFactory, 0, 0);
  }
  StoreTimeouts(*controller, message);
  controller->SetControllerRecord(record, true);
  return 1;
}
