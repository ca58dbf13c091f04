// CCorvantisProtocol: the host's door, floor, access and arming commands.
#include "hostlink/CorvantisProtocol.h"

#include <algorithm>
#include <iterator>

#include "access/Access.h"
#include "access/AccessObjects.h"
#include "access/Door.h"
#include "access/DoorFloors.h"
#include "access/DoorRecords.h"
#include "access/Output.h"
#include "core/Controller.h"
#include "hostlink/HostController.h"
#include "platform/LittleEndian.h"

using hostlink::AssertWorkLock;
using hostlink::Controller;

namespace {

constexpr u8 kDoors = AccessObjects::kDoors;
// The floor group passed on where the message itself names none, as in the access decision and the
// door unlock command.
constexpr u8 kGroupAll = CDoorFloors::kGroupAll;
// Groups 252 to 255 name no table row: the floor tables hold 250 groups.
constexpr u8 kFirstUnknownGroup = 252;
constexpr u8 kLinkReaderLock = 22;
// The link codes whose state a deciding host sets at the door.
constexpr u8 kHostStateCodes[] = {23, 28, 29};

constexpr bool Bit(u8 flags, u8 bit) { return (flags >> bit & 1) != 0; }
constexpr u8 BitOf(u8 flags, u8 bit) { return flags >> bit & 1; }
// The command kind sits in the top two bits, so it runs from 0 to 3: flags 0x68 give kind 1.
constexpr u8 Kind(u8 flags) { return flags >> 6; }

// The door of a host index; null with the refusal's reason when the index is out of range or
// the door absent.
CDoor* HostDoor(u8 index, const char*& reason) {
  // The index is tested before the lookup, so Door never sees one out of range. The reason is
  // written only on failure, and a caller may read it only after a null result.
  CDoor* door = index < kDoors ? Door(index) : nullptr;
  if (!door) reason = index < kDoors ? CCorvantisProtocol::kObject : CCorvantisProtocol::kIndex;
  return door;
}

// The unlock's element: a triple swipe over a double swipe over the host's own command.
u16 UnlockElement(u8 flags) {
  // Bit 4 is tested first, so flags with both bits 3 and 4 set count as a triple swipe.
  if (Bit(flags, 4)) return CDoor::kElementTripleSwipe;
  if (Bit(flags, 3)) return CDoor::kElementDoubleSwipe;
  return kElementOperatorAccess;
}

}  // namespace

u8 CCorvantisProtocol::ReceiveAccessDecision(const u8* record, u8, Answer, CLinkFrame&) {
  AssertWorkLock();
  const u8 flags = record[3];
  CAccess* access = Access();
  const char* reason = nullptr;
  // The door is looked up only to validate the index, since the decision takes the number itself.
  if (!HostDoor(record[2], reason)) return Refuse(reason);
  if (!access) return Refuse(kObject);
  const u32 done = access->ExecuteAccessDecision(record[2], BitOf(flags, 7), BitOf(flags, 3), BitOf(flags, 2), kGroupAll,
                                                 kElementNone);
  return done ? 1 : Refuse(kObject);
}

u8 CCorvantisProtocol::ReceiveElevatorCommand(const u8* record, u8, Answer, CLinkFrame&) {
  AssertWorkLock();
  const char* reason = nullptr;
  CDoor* door = HostDoor(record[2], reason);
  const u8 flags = record[3];
  const bool masked = Bit(flags, 4);
  // With bit 4 set, byte 4 is ignored and the command works on the group whose floors are the mask
  // in bytes 5 to 12.
  const u8 group = masked ? CDoorFloors::kGroupScheduleFloors : record[4];
  if (!door) return Refuse(reason);
  // This must come before the Floors() calls, whose result is used without a null test.
  if (!door->HasFloors()) return Refuse(kObject);
  if (group >= kFirstUnknownGroup) return Refuse(kIndex);
  // Tested ahead of the mask, so a missing access object leaves the floor flags untouched; case 2
  // relies on it and does not test again.
  if (Kind(flags) == 2 && !Access()) return Refuse(kObject);
  // The mask is the host's even when the command that follows is refused.
  if (masked) door->Floors()->SetScheduleFloorFlags(platform::LoadU64(record + 5));
  // Bit 3 is inverted for kinds 0 and 1: set means off. Kind 2 ignores this value and passes bit 3
  // on as it stands.
  const u8 on = Bit(flags, 3) ? 0 : 1;
  switch (Kind(flags)) {
    case 0: door->SetManualUnlock(on, group); return 1;
    case 1: door->SetScheduleUnlock(on, group, kElementOperatorAccess); return 1;
    // Flags 0xA8 with door 2 arrive here as kind 2 and pass 1, 0 less inversion: bit 5 is 1, bit 3
    // is 1 and bit 2 is 0, with byte 4 as the group.
    case 2:
      return Access()->ExecuteAccessDecision(record[2], BitOf(flags, 5), BitOf(flags, 3), BitOf(flags, 2), group,
                                             kElementNone)
                 ? 1
                 : Refuse(kObject);
    // Kind 3 is refused only here, after any mask has been stored.
    default: return Refuse(kMode);
  }
}

u8 CCorvantisProtocol::ReceiveDoorUnlockCommand(const u8* record, u8, Answer, CLinkFrame&) {
  AssertWorkLock();
  const char* reason = nullptr;
  CDoor* door = HostDoor(record[2], reason);
  if (!door) return Refuse(reason);
  const u8 flags = record[3];
  // Flags 0x68 give state 1, kind 1 and the double swipe element.
  door->ApplyUnlockCommand(BitOf(flags, 5), Kind(flags), kGroupAll, UnlockElement(flags));
  return 1;
}

u8 CCorvantisProtocol::ReceiveDoorTimedUnlock(const u8* record, u8, Answer, CLinkFrame&) {
  AssertWorkLock();
  const char* reason = nullptr;
  CDoor* door = HostDoor(record[2], reason);
  if (!door) return Refuse(reason);
  // The time is little-endian in bytes 3 and 4: 0x2C, 0x01 reads as 300. The second argument is
  // fixed at 0 here, while ReceiveDoorAccessCommand fills it from the message.
  door->OperatorUnlock(platform::LoadU16(record + 3), 0, kElementOperatorAccess, BitOf(record[5], 0));
  return 1;
}

u8 CCorvantisProtocol::ReceiveReaderLockCommand(const u8* record, u8, Answer, CLinkFrame&) {
  AssertWorkLock();
  const char* reason = nullptr;
  CDoor* door = HostDoor(record[2], reason);
  if (!door) return Refuse(reason);
  const u8 flags = record[3];
  const u8 on = BitOf(flags, 5);
  // Bit 1 chooses the target, contact shunt or reader lock, and bit 5 gives the new state for
  // either one.
  const u8 shunt = BitOf(flags, 1);
  if (shunt) {
    door->SetContactShunt(on);
  } else {
    COutput::SignalDoorEvent(record[2], kLinkReaderLock, on);
    door->SetReaderLockIndication(on);
  }
  // Logged after the change on both paths; the last argument tells which of the two was commanded.
  door->LogStatus(1, 0, shunt);
  return 1;
}

u8 CCorvantisProtocol::ReceiveDoorAccessCommand(const u8* record, u8, Answer, CLinkFrame&) {
  AssertWorkLock();
  const char* reason = nullptr;
  CDoor* door = HostDoor(record[2], reason);
  if (!door) return Refuse(reason);
  // Byte 3 is passed as the second argument, which moves the time to bytes 4 and 5 and the flag to
  // byte 6.
  door->OperatorUnlock(platform::LoadU16(record + 4), record[3], kElementOperatorAccess, BitOf(record[6], 0));
  return 1;
}

u8 CCorvantisProtocol::ReceiveFloorCommand(const u8* record, u8, Answer, CLinkFrame&) {
  AssertWorkLock();
  const char* reason = nullptr;
  CDoor* door = HostDoor(record[2], reason);
  const u8 group = record[4];
  if (!door) return Refuse(reason);
  if (!door->HasFloors()) return Refuse(kObject);
  if (group >= kFirstUnknownGroup) return Refuse(kIndex);
  door->Floors()->SetOperatorFloors(BitOf(record[3], 5), group);
  return 1;
}

u8 CCorvantisProtocol::ReceiveDoorEventSignal(const u8* record, u8, Answer, CLinkFrame&) {
  AssertWorkLock();
  const char* reason = nullptr;
  CDoor* door = HostDoor(record[2], reason);
  const u8 code = record[4];
  const u8 on = BitOf(record[3], 5);
  if (!door) return Refuse(reason);
  // Codes from kLinkNone up are refused before either the door state or the outputs are touched.
  if (code >= CDoor::kLinkNone) return Refuse(kIndex);
  const CController* controller = Controller();
  // Without a controller the host does not count as deciding: the door state stays, but the event
  // is still signalled.
  const bool hostDecides = controller && !controller->DecidesLocally();
  const bool hostState = std::ranges::find(kHostStateCodes, code) != std::end(kHostStateCodes);
  // Switching off any of these codes gives the closed state: code 28 sets state 28 when on and
  // kClosedState when off.
  if (hostDecides && hostState) door->SetHostSetState(on ? code : CDoor::kClosedState);
  COutput::SignalDoorEvent(record[2], code, on);
  return 1;
}

u8 CCorvantisProtocol::ReceiveArmCommand(const u8* record, u8, Answer, CLinkFrame&) {
  AssertWorkLock();
  const u8 number = record[2];
  const bool arm = record[3] != 0;
  // The number is one-based and 0 means all doors, so kDoors itself is valid and names the last
  // door, Door(kDoors - 1).
  if (number > kDoors) return Refuse(kIndex);
  const auto command = [arm](CDoor& door) {
    if (arm)
      door.RequestArm();
    else
      door.StartEntryDelay(1);
  };
  if (number != 0) {
    CDoor* door = Door(number - 1);
    if (!door) return Refuse(kObject);
    command(*door);
    return 1;
  }
  // Absent doors are passed over and the command still succeeds, whereas a single absent door is
  // refused above.
  for (u8 n = 0; n < kDoors; ++n)
    if (CDoor* door = Door(n)) command(*door);
  return 1;
}
