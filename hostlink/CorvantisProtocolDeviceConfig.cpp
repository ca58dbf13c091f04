// CCorvantisProtocol: the configuration of doors, readers, relays, inputs and outputs from the host.
// Each message is a packed form of its owner's record: a table says where every field of the
// message goes, and the few rules that are not plain fields follow the table.
#include "hostlink/CorvantisProtocol.h"

#include <cstring>
#include <span>

#include "access/AccessObjects.h"
#include "access/CardReader.h"
#include "access/Door.h"
#include "access/Input.h"
#include "access/Output.h"
#include "access/Relay.h"
#include "hostlink/ConfigFields.h"
#include "hostlink/HostController.h"
#include "platform/LittleEndian.h"

namespace {

using hostlink::AssertWorkLock;
using hostlink::Bits;
using hostlink::ConfigField;
using hostlink::DecodeFields;
using hostlink::Flag;
using hostlink::kConfigLeastLength;
using hostlink::U16;
using hostlink::U32;
using hostlink::Whole;

constexpr u8 kDoorMask = 0x0F;

// Code 44, the door record.
constexpr ConfigField kDoorFields[] = {
    Flag(3, 7, 0), Flag(3, 6, 1), Flag(3, 2, 2), Flag(3, 5, 28), Flag(3, 1, 32),
    Flag(3, 4, 52), Flag(3, 3, 647), Flag(3, 0, 788),
    Whole(4, 3), Whole(5, 53), Whole(6, 54), Whole(7, 34),
    U16(8, 24), U16(10, 26),
    Whole(12, 648), Whole(13, 649), Whole(14, 650), Whole(15, 651),
    Flag(29, 7, 55), Flag(29, 6, 59), Flag(29, 5, 60), Flag(29, 4, 61), Flag(29, 3, 65), Flag(29, 2, 66),
    Flag(29, 0, 5),
    Whole(30, 56), Whole(31, 57), Whole(32, 62), Whole(33, 63),
    Flag(34, 7, 7), Flag(34, 6, 8), Flag(34, 5, 6), Flag(34, 3, 4), Flag(34, 2, 35), Bits(34, 0, 2, 12, 4),
    Whole(36, 16, 4), Whole(37, 20, 4),
    Flag(38, 1, 46), Flag(38, 0, 47), Bits(38, 2, 4, 786),
    Whole(39, 48), U16(40, 50),
    Flag(64, 7, 768), Flag(64, 6, 771), Flag(64, 5, 757), Flag(64, 4, 716), Flag(64, 3, 717), Flag(64, 2, 750),
    Whole(65, 718),
    Flag(67, 5, 751), Flag(67, 1, 770), Flag(67, 0, 769),
    U16(69, 772), U16(71, 774),
    Flag(73, 7, 755), Flag(73, 6, 754), Flag(73, 5, 752), Flag(73, 4, 732), Flag(73, 3, 745), Flag(73, 0, 740),
    Whole(74, 742), Whole(75, 734), Whole(76, 744), Whole(77, 746),
    Whole(79, 735), Whole(85, 739),
    Flag(80, 7, 753), Flag(80, 2, 756), Flag(80, 1, 736), Flag(80, 0, 748),
    Whole(81, 738), Whole(82, 747), Whole(83, 749),
    Flag(90, 1, 720), Flag(90, 0, 721), Flag(90, 5, 724), Flag(90, 4, 725), Flag(90, 7, 728), Flag(90, 6, 729),
    Whole(91, 722), Whole(92, 726), Whole(93, 730),
    Flag(94, 0, 37), Flag(94, 1, 42),
    U16(96, 38), U16(98, 40), U16(100, 44),
    U32(102, 760), U32(106, 764),
    Whole(110, 776),
    Flag(111, 0, 777), Flag(111, 1, 778),
    Whole(112, 779), Whole(113, 780),
    U16(114, 782), U16(116, 784),
    U16(122, 30),
    Whole(124, 33), Whole(125, 58), Whole(126, 64), Whole(127, 36),
};

// Code 44's door relay actions, each the 4-byte entry {mode, relay flag, group flag, number} at
// record byte 67 + 4k. An entry without a mode keeps the mode it has.
struct RelayAction {
  u8 entry;
  u8 flagsByte;
  bool withMode;  // mode in bits 6-7, relay flag bit 4, group flag bit 3
  u8 relayBit;
  u8 groupBit;
  u8 numberByte;
};
constexpr u16 kRelayActions = 67;
constexpr RelayAction Full(u8 entry, u8 flagsByte, u8 numberByte) { return {entry, flagsByte, true, 4, 3, numberByte}; }
constexpr RelayAction NoMode(u8 entry, u8 flagsByte, u8 relayBit, u8 groupBit, u8 numberByte) {
  return {entry, flagsByte, false, relayBit, groupBit, numberByte};
}
constexpr RelayAction kRelayActionFields[] = {
    Full(0, 42, 43),  Full(1, 44, 45),  Full(2, 46, 47),  Full(3, 54, 55),  Full(4, 56, 57),
    Full(5, 58, 59),  Full(6, 60, 61),  Full(7, 50, 51),  Full(8, 52, 53),  Full(9, 62, 63),
    Full(10, 48, 49), NoMode(11, 94, 4, 3, 95), Full(12, 88, 89), NoMode(13, 64, 1, 0, 66),
    Full(14, 67, 68), NoMode(15, 73, 2, 1, 78), NoMode(16, 86, 1, 0, 87), NoMode(17, 80, 4, 3, 84),
    Full(18, 118, 119), Full(19, 120, 121),
};

void DecodeRelayActions(const u8* message, u8* record) {
  for (const RelayAction& action : kRelayActionFields) {
    const u16 at = static_cast<u16>(kRelayActions + 4 * action.entry);
    const ConfigField fields[] = {
        Bits(action.flagsByte, 6, 2, at),
        Flag(action.flagsByte, action.relayBit, static_cast<u16>(at + 1)),
        Flag(action.flagsByte, action.groupBit, static_cast<u16>(at + 2)),
        Whole(action.numberByte, static_cast<u16>(at + 3)),
    };
    DecodeFields(message, std::span(fields).subspan(action.withMode ? 0 : 1), record);
  }
}

// Code 44, the door's reader configuration; the reader kind follows the table.
constexpr ConfigField kReaderFields[] = {
    Bits(16, 4, 2, 4), Flag(16, 1, 22), Flag(16, 0, 26),
    Whole(17, 5), Whole(19, 23), Whole(18, 24, 2),
    Flag(20, 1, 7), Flag(20, 0, 8), Flag(20, 3, 11), Flag(20, 2, 12),
    Flag(20, 5, 15), Flag(20, 4, 16), Flag(20, 7, 19), Flag(20, 6, 20),
    Whole(21, 6), Whole(23, 10), Whole(25, 14), Whole(27, 18),
    Whole(22, 9), Whole(24, 13), Whole(26, 17), Whole(28, 21),
    Flag(34, 4, 3),
    Whole(35, 1),
};
constexpr u8 kReaderKindByte = 16;
constexpr u8 kReaderKindShift = 6;

// The kinds 0 to 3 as (card reader present, keypad present): a reader, a keypad alone, both, a reader.
void ApplyReaderKind(u8 kind, ReaderConfig& config) {
  config.readerPresent = kind == 1 ? 0 : 1;
  config.keypadPresent = kind == 1 || kind == 2 ? 1 : 0;
}

// The panel area number and mask exclude each other: a mask counts only without a number, a
// number only without a mask, and both given is neither.
void ApplyPanelAreaRule(DoorRecord& record) {
  if (record.panelArea != 0 && record.panelAreaMask != 0) record.panelArea = record.panelAreaMask = 0;
}

// Code 45.
constexpr ConfigField kRelayFields[] = {Flag(3, 7, 0), Flag(3, 6, 1), Whole(4, 2), Whole(5, 3), U16(6, 4)};

// Code 46, into a zeroed configuration.
constexpr ConfigField kInputFields[] = {
    Flag(3, 7, 0), Flag(3, 6, 1), Flag(3, 5, 2), Bits(3, 0, 2, 3),
    U16(4, 6), U16(6, 8), Whole(8, 10),
    Flag(9, 0, 11), Flag(9, 3, 12), Flag(9, 2, 13), Flag(9, 1, 14),
    Whole(13, 16, 2),
    Flag(23, 2, 18), Flag(23, 1, 19), Flag(23, 0, 20), Whole(24, 22, 2),
    Flag(23, 6, 24), Flag(23, 5, 25), Flag(23, 4, 26), Whole(25, 28, 2),
    Flag(14, 4, 30), Flag(14, 3, 31), Whole(15, 32, 2), Bits(14, 6, 2, 34, 2),
    Flag(9, 7, 36), Flag(9, 6, 37), Whole(10, 38, 2), U16(11, 40),
    Flag(9, 5, 42), Flag(9, 4, 43), Whole(16, 44), Whole(19, 45),
};
constexpr u8 kInputShuntBits = 17;  // u16: bit n gives configuration byte 46 + n
constexpr u16 kInputShuntFlags = 46;
constexpr u16 kInputDeviceWord = 1;

// Code 47, into a zeroed record.
constexpr ConfigField kOutputFields[] = {Flag(5, 7, 0), Flag(5, 6, 1)};
constexpr u8 kOutputDoorBytes[] = {3, 4};
constexpr u8 kOutputMaskA = 6, kOutputMaskB = 11, kOutputMaskC = 16;

u64 LoadU40(const u8* at) { return platform::LoadU32(at) | u64(at[4]) << 32; }

}  // namespace

// Code 43: the door's host block, kept whole for the host and the cab-floor map; the door is
// not applied again, so a cab reads the new map at its next floor computation.
u8 CCorvantisProtocol::ReceiveDoorBlock(const u8* record, u8, Answer, CLinkFrame&) {
  AssertWorkLock();
  if (record[1] < kConfigLeastLength) return Refuse(kLength);
  if (record[2] >= AccessObjects::kDoors) return Refuse(kIndex);
  CDoor* door = Door(record[2]);
  if (!door) return Refuse(kObject);
  door->SetHostBlock(record + 3);
  return 1;
}

// Code 44: the door and its reader, each changed only in the fields the message carries. The
// reader goes first, so that the door applied after it finds its reader's new kind.
u8 CCorvantisProtocol::ReceiveDoorConfig(const u8* record, u8, Answer, CLinkFrame&) {
  AssertWorkLock();
  if (record[1] < kConfigLeastLength) return Refuse(kLength);
  const u8 index = record[2] & kDoorMask;
  CDoor* door = Door(index);
  CCardReader* reader = Reader(index);
  if (!door || !reader) return Refuse(kObject);

  ReaderConfig config;
  reader->GetConfig(&config);
  DecodeFields(record, kReaderFields, reinterpret_cast<u8*>(&config));
  ApplyReaderKind(static_cast<u8>(record[kReaderKindByte] >> kReaderKindShift), config);

  DoorRecord fields = door->Fields();
  u8* bytes = reinterpret_cast<u8*>(&fields);
  DecodeFields(record, kDoorFields, bytes);
  DecodeRelayActions(record, bytes);
  ApplyPanelAreaRule(fields);

  reader->SetConfig(config, true);
  door->SetRecord(fields, true);
  return 1;
}

u8 CCorvantisProtocol::ReceiveRelayConfig(const u8* record, u8, Answer, CLinkFrame&) {
  AssertWorkLock();
  if (record[1] < kConfigLeastLength) return Refuse(kLength);
  CRelay* relay = Relay(record[2]);
  if (!relay) return Refuse(kObject);
  RelayConfig config{};
  DecodeFields(record, kRelayFields, reinterpret_cast<u8*>(&config));
  relay->SetConfig(config, 1);
  return 1;
}

u8 CCorvantisProtocol::ReceiveInputConfig(const u8* record, u8, Answer, CLinkFrame&) {
  AssertWorkLock();
  if (record[1] < kConfigLeastLength) return Refuse(kLength);
  CInput* input = Input(record[2]);
  if (!input) return Refuse(kObject);
  InputConfig config{};
  u8* bytes = reinterpret_cast<u8*>(&config);
  DecodeFields(record, kInputFields, bytes);
  const u16 shunts = platform::LoadU16(record + kInputShuntBits);
  for (u16 n = 0; n < 16; ++n) bytes[kInputShuntFlags + n] = (shunts >> n) & 1;
  config.deviceWord = kInputDeviceWord;
  input->SetConfig(config, true);
  return 1;
}

// Code 47: door links from bytes 3 and 4 (doors 1 to 16; other values link none), and per event
// code n below 40 the link from mask A and the mode from masks B and C.
u8 CCorvantisProtocol::ReceiveOutputConfig(const u8* record, u8, Answer, CLinkFrame&) {
  AssertWorkLock();
  if (record[1] < kConfigLeastLength) return Refuse(kLength);
  if (record[2] >= COutput::kOutputs) return Refuse(kIndex);
  COutput* output = Output(record[2]);
  if (!output) return Refuse(kObject);
  OutputRecord fields{};
  DecodeFields(record, kOutputFields, reinterpret_cast<u8*>(&fields));
  for (u8 at : kOutputDoorBytes) {
    const u8 door = record[at];
    if (door >= 1 && door <= OutputRecord::kDoors) fields.doorLinks[door - 1] = 1;
  }
  const u64 a = LoadU40(record + kOutputMaskA), b = LoadU40(record + kOutputMaskB), c = LoadU40(record + kOutputMaskC);
  for (u32 n = 0; n < OutputRecord::kCodes; ++n) {
    fields.codeLinks[n] = (a >> n) & 1;
    fields.codeModes[n] = static_cast<u8>(((c >> n) & 1) + 2 * ((b >> n) & 1));
  }
  output->SetRecord(fields, 1);
  return 1;
}
