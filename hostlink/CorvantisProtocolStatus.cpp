// CCorvantisProtocol: the status snapshot of a status request, the controller status and
// information messages.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "access/Access.h"
#include "access/AccessObjects.h"
#include "access/CardReader.h"
#include "access/Cards.h"
#include "access/Door.h"
#include "access/DoorFloors.h"
#include "access/DoorRecords.h"
#include "access/Input.h"
#include "access/Keypad.h"
#include "access/Relay.h"
#include "core/Controller.h"
#include "core/Startup.h"
#include "core/StatusWord.h"
#include "core/Version.h"
#include "devices/DeviceObjects.h"
#include "devices/IcmDevice.h"
#include "devices/McuLink.h"
#include "hostlink/CorvantisProtocol.h"
#include "hostlink/HostController.h"
#include "platform/Debug.h"
#include "platform/File.h"
#include "platform/LittleEndian.h"
#include "platform/SystemInfo.h"
#include "platform/Time.h"

using hostlink::AssertWorkLock;
using hostlink::Controller;

namespace {

// These codes index HostMessage::kLengths, and BuildStatusStep hands them to BuildMessageHeader. A
// message's own data starts at its byte 2.
constexpr u8 kInputCode = 4;
constexpr u8 kDoorStateCode = 3;
constexpr u8 kDoorLockCode = 15;
constexpr u8 kDoorReaderCode = 16;
constexpr u8 kRelayCode = 17;
constexpr u8 kAreaCode = 19;

// A message takes its table L plus one byte for the code: input code 4 has L 6, hence 7 bytes, and
// relay code 17 has L 5, hence 6. The sizes serve both the room checks and the advance of the
// position, so a changed length table must be followed here.
constexpr u32 kTimeBytes = 9;
constexpr u32 kInputBytes = 7;
constexpr u32 kDoorStateBytes = 16;  // four messages of four bytes
constexpr u32 kDoorLockBytes = 6;
constexpr u32 kDoorReaderBytes = 4;
constexpr u32 kRelayBytes = 6;
constexpr u32 kAreaBytes = 7;
constexpr u32 kInformationBytes = 196;

constexpr u16 kStatusDoors = 16;
constexpr u16 kStatusAreas = 9;
constexpr u32 kStatusFlagsOffset = 233;  // ControllerRecord: bits 0-1 go to status byte 9

// The values index both the request's category flags and kItems, and their order is the order in
// which the snapshot walks them. Moving one means moving its entry in kItems too.
enum Category : u8 {
  kInputs,
  kControllerStatus,
  kDoorStates,
  kDoorLocks,
  kDoorReaders,
  kRelays,
  kNoMessage,
  kAreas,
  kControllerInformation,
};

// The items each category walks.
constexpr u16 kItems[StatusRequest::kCategories] = {256, 1, kStatusDoors, kStatusDoors, kStatusDoors, 256, 0,
                                                    kStatusAreas, 1};

// Only ever sets the bit: a false value leaves the byte as it was, so callers zero or assign the
// byte first.
void StoreBits(u8* out, u8 bit, bool on) {
  if (on) *out = static_cast<u8>(*out | 1u << bit);
}

// A text at exactly its field's width: longer ones are cut, shorter ones leave zeros.
void CopyText(u8* out, std::string_view text, size_t width) { std::memcpy(out, text.data(), std::min(text.size(), width)); }

// Pads with leading zeros to the six characters of the field: a BCD value of 0x10203 becomes
// "010203".
std::string SixHexDigits(std::string_view version) {
  char text[16];
  std::snprintf(text, sizeof text, "%06x", unsigned(VersionToBcd(version)));
  return text;
}

// Six pairs of digits and five dashes make 17 characters, exactly the width its callers copy.
std::string MacText(const u8* mac) {
  char text[24];
  std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
  return text;
}

// The board's local time as the host reads it: century, year in it, month, day, hour,
// minute, second.
void StoreLocalTime(u8* out) {
  const platform::SystemTime now = platform::LocalTime();
  // The year is split to fit single bytes: 2024 goes out as 20 and 24. Seven bytes are written in
  // all.
  const u8 time[] = {static_cast<u8>(now.year / 100), static_cast<u8>(now.year % 100), static_cast<u8>(now.month),
                     static_cast<u8>(now.day),        static_cast<u8>(now.hour),       static_cast<u8>(now.minute),
                     static_cast<u8>(now.second)};
  std::copy(std::begin(time), std::end(time), out);
}

// A value too large for the 32-bit field reads as 0xFFFFFFFF instead of wrapping to a small
// number: exactly 4 GiB would otherwise be sent as 0.
u32 Saturated32(u64 value) { return static_cast<u32>(std::min<u64>(value, 0xFFFFFFFF)); }

// Door state 16 to 20 as the host's door event code; 0 for any other state.
u8 DoorStateEvent(u32 state) {
  switch (state) {
    case kDoorOpenAfterAccess: return kDoorEventOpened;
    case kDoorForcedOpen: return kDoorEventForcedOpen;
    case kDoorPreAlarm: return kDoorEventPreAlarm;
    case kDoorOpenTooLong: return kDoorEventOpenTooLong;
    case kDoorAlarmOnRelock: return kDoorEventAlarmOnRelock;
    default: return kDoorEventClosed;
  }
}

// A door's keypad is the one on the reader with the door's own number. Null when that reader is
// absent or has no keypad.
CKeypad* DoorKeypad(u16 door) {
  CCardReader* reader = Reader(door);
  return reader ? reader->Keypad() : nullptr;
}

}  // namespace

// Builds one poll's share of a status request: the time, then items of a single category. Progress
// lives in the controller's StatusRequest, as a flag per category still to send and one cursor, so
// later polls go on where this one stopped. True means the answer was filled. On false its length
// byte is untouched, whatever was written behind it.
bool CCorvantisProtocol::BuildStatusSnapshot(Answer answer, u32 room) {
  AssertWorkLock();
  CController* controller = Controller();
  if (!controller) return false;
  StatusRequest& request = controller->HostStatusRequest();
  room = std::min(room, kAnswerRoom);

  // After what the answer already holds; the frame layer hands it over empty.
  const u32 start = std::max<u32>(answer[1], 1);
  // The position is the index of the last byte used, so a message starts one further on. From a
  // start of 1 the time fills bytes 2 to 10 and the position becomes 10; that last index must stay
  // below the room.
  if (start + kTimeBytes >= room) return false;
  u8* time = &answer[start + 1];
  BuildMessageHeader(kTimeCode, time);
  StoreLocalTime(&time[2]);
  const u32 first = start + kTimeBytes;
  u32 position = first;

  // The loop moves to another category only while nothing has been added after the time.
  // Categories whose items are all filtered out are therefore finished and passed over in the same
  // poll, and an answer never mixes two categories.
  for (u8 category = 0; category < StatusRequest::kCategories && position == first; ++category) {
    if (!request.categories[category]) continue;
    if (category == kAreas) {
      // The counts are taken whole, from area 0, at each report.
      if (CAccess* access = Access()) access->CancelAreaReport();
      request.cursor = 0;
    }
    while (request.cursor < kItems[category] && BuildStatusStep(category, position, answer, room)) ++request.cursor;
    if (request.cursor < kItems[category]) break;  // out of room: the next poll goes on here
    // The categories share one cursor, so it must be back at 0 before the next one starts. The
    // flag is cleared only here, once all the items have been handled.
    request.cursor = 0;
    request.categories[category] = 0;
  }

  const bool remaining = std::any_of(std::begin(request.categories), std::end(request.categories),
                                     [](u8 flag) { return flag != 0; });
  // The time alone is not worth an answer. With no category left the request is marked done;
  // otherwise its flags and cursor stay for another poll.
  if (position == first) {
    if (!remaining) request.done = 1;
    return false;
  }
  // Storing the length is what makes the time and the items part of the answer.
  answer[1] = static_cast<u8>(position);
  request.sent = 1;
  // Done is set along with the last data when no flag is left. If the flags still set turn out to
  // have nothing to send, a later call marks it through the branch above.
  request.done = remaining ? 0 : 1;
  return true;
}

// The item is the request's cursor. An item the filters leave out adds nothing and counts
// as done.
bool CCorvantisProtocol::BuildStatusStep(u8 step, u32& position, Answer answer, u32 room) {
  AssertWorkLock();
  CController* controller = Controller();
  // True tells the caller to step past the item. False means only that the item did not fit: the
  // position is then unchanged, and the cursor stays on it for the next poll.
  if (!controller) return true;
  const StatusRequest& request = controller->HostStatusRequest();
  const u16 item = request.cursor;
  room = std::min(room, kAnswerRoom);
  u8* out = &answer[position + 1];

  switch (step) {
    case kInputs: {
      const CInput* input = Input(item);
      if (!input || (request.inUseOnly && !input->IsEnabled()) ||
          (request.alarmOnly && input->GetState() == CInput::kStateNormal))
        return true;
      if (position + kInputBytes >= room) return false;
      // StoreBits only adds bits, so leftovers in the answer buffer must go first. Byte 3 and bit
      // 4 of byte 4 are not set below and stay 0.
      std::memset(out, 0, kInputBytes);
      BuildMessageHeader(kInputCode, out);
      out[2] = static_cast<u8>(item);
      StoreBits(&out[4], 0, input->IsShuntTimed());
      StoreBits(&out[4], 1, input->IsFaulted());
      StoreBits(&out[4], 2, input->IsTampered());
      StoreBits(&out[4], 3, input->IsInTrouble());
      StoreBits(&out[4], 5, input->IsSupervised());
      StoreBits(&out[4], 6, input->IsShunted());
      StoreBits(&out[4], 7, input->HasLineAlarm());
      platform::StoreU16(&out[5], static_cast<u16>(input->GetShuntSource()));
      position += kInputBytes;
      return true;
    }
    case kControllerStatus: {
      // Must match what SendControllerStatus returns, since that method writes its message without
      // checking the room itself.
      const u32 length = GetMessageLength(kStatusCode) + 1u;
      if (length + position >= room) return false;
      position += SendControllerStatus(out);
      return true;
    }
    case kDoorStates: {
      CDoor* door = Door(item);
      if (!door || (request.inUseOnly && door->RecordByte(0) == 0)) return true;
      const u32 state = door->DoorAlarmState();
      const CKeypad* keypad = DoorKeypad(item);
      const bool lockFailure = door->IsLockDeviceFailure();
      const bool armed = door->IsArmed();
      const bool lockedOut = keypad && keypad->IsLockedOut();
      // With the alarm filter a door is left out only when all four conditions are quiet. A closed
      // door that is armed, for example, is still reported, with all four of its messages.
      if (request.alarmOnly && state == kDoorClosed && !lockFailure && !armed && !lockedOut) return true;
      // The four messages go out together or not at all, because the cursor counts doors and could
      // not resume within one.
      if (position + kDoorStateBytes >= room) return false;
      const u8 event = DoorStateEvent(state);
      // One code per message: door state, lock device, arming and keypad. The last is 29 without a
      // keypad, 28 while it is locked out and 0 otherwise.
      const u8 codes[4] = {event, static_cast<u8>(lockFailure ? kDoorEventLockDeviceFailure : kDoorEventLockDeviceNormal),
                           static_cast<u8>(armed ? kDoorEventArmed : kDoorEventDisarmed),
                           static_cast<u8>(!keypad ? 29 : lockedOut ? 28 : 0)};
      for (u32 k = 0; k < 4; ++k) {
        u8* message = out + 4 * k;
        BuildMessageHeader(kDoorStateCode, message);
        // The door number keeps to the low five bits, which leaves bit 6 free for the shunt flag.
        message[2] = static_cast<u8>(item & 0x1F);
        message[3] = codes[k];
      }
      // Only the first message, the door state, carries the shunt flag. It has to follow the loop,
      // which assigns this byte outright.
      StoreBits(&out[2], 6, door->IsEventShunted(event));
      position += kDoorStateBytes;
      return true;
    }
    case kDoorLocks: {
      CDoor* door = Door(item);
      if (!door || (request.alarmOnly && !door->IsUnlocked())) return true;
      if (position + kDoorLockBytes + 1 >= room) return false;
      std::memset(out, 0, kDoorLockBytes);
      BuildMessageHeader(kDoorLockCode, out);
      out[2] = static_cast<u8>(item);
      // A locked door keeps the zeros from the memset in bytes 3 to 5.
      if (door->IsUnlocked()) {
        const u8 source = door->GetUnlockSource();
        // Bit 5 marks the door unlocked and bits 6-7 hold the source: source 1 gives 0x60, while
        // source 2 also sets bit 3 and gives 0xA8.
        out[3] = static_cast<u8>(0x20 | (source & 3) << 6 | (source == 2 ? 0x08 : 0));
        platform::StoreU16(&out[4], platform::LoadU16(door->Record() + offsetof(DoorRecord, unlockTime)));
      }
      position += kDoorLockBytes;
      return true;
    }
    case kDoorReaders: {
      CDoor* door = Door(item);
      if (!door || (request.alarmOnly && !door->ReaderLockIndication())) return true;
      if (position + kDoorReaderBytes + 1 >= room) return false;
      BuildMessageHeader(kDoorReaderCode, out);
      out[2] = static_cast<u8>(item);
      out[3] = 0;
      StoreBits(&out[3], 6, door->ReaderLockIndication() != 0);
      // The floors are consulted only for a door that has them; for others bit 7 stays 0.
      const CDoorFloors* floors = door->HasFloors() ? door->Floors() : nullptr;
      StoreBits(&out[3], 7, floors && floors->AnyFloorLocked());
      position += kDoorReaderBytes;
      return true;
    }
    case kRelays: {
      const CRelay* relay = Relay(item);
      if (!relay || (request.inUseOnly && !relay->GetConfig().enabled) || (request.alarmOnly && !relay->GetState()))
        return true;
      if (position + kRelayBytes >= room) return false;
      std::memset(out, 0, kRelayBytes);
      BuildMessageHeader(kRelayCode, out);
      out[2] = static_cast<u8>(item);
      // Bit 5 tells on from off: a relay that is on with source 3 sends 0xE0 and its reason, one
      // that is off sends 0xC0 and a reason of 0.
      if (relay->GetState()) {
        out[3] = static_cast<u8>(0x20 | (relay->GetControlSource() & 3) << 6);
        platform::StoreU16(&out[4], relay->GetReason());
      } else {
        out[3] = 0xC0;
      }
      position += kRelayBytes;
      return true;
    }
    case kAreas: {
      const CAccess* access = Access();
      // Without the access object each area counts as done, so the category ends without adding a
      // message.
      if (!access) return true;
      if (position + kAreaBytes >= room) return false;
      BuildMessageHeader(kAreaCode, out);
      out[2] = static_cast<u8>(item);
      platform::StoreU32(&out[3], access->GetAreaCount(static_cast<u8>(item)));
      position += kAreaBytes;
      return true;
    }
    case kControllerInformation:
      if (position + kInformationBytes >= room) return false;
      position += BuildControllerInformation(out);
      return true;
    default:
      return true;
  }
}

// Writes the whole status message at out and returns its size, L + 1 bytes. The caller must have
// checked that much room. Without a controller the message still goes out, with zeros after its
// header.
u32 CCorvantisProtocol::SendControllerStatus(u8* out) {
  AssertWorkLock();
  const u8 length = GetMessageLength(kStatusCode);
  std::memset(out, 0, length + 1u);
  BuildMessageHeader(kStatusCode, out);
  CController* controller = Controller();
  if (!controller) return length + 1u;

  // The status word is read once, so the battery byte, the power byte and the bits below all
  // describe the same moment.
  const u32 status = controller->StatusLow();
  out[2] = g_ApplicationInfo.blockState;
  out[3] = static_cast<u8>(controller->GetOperatingState() & 0x7F);
  out[4] = controller->GetEventBufferLevel();
  out[5] = static_cast<u8>(status >> kStatusBatteryShift);
  out[6] = (status & kStatusAcPower) ? 2 : 0;
  // The host's order of the status bits in bytes 7 to 9.
  struct Bit {
    u32 index;
    u8 bit;
    u32 mask;
  };
  static constexpr Bit kBits[] = {
      {7, 0, kStatusTamper},          {7, 1, kStatusBorelaLink},     {7, 2, kStatusClockChip},
      {7, 3, kStatusMcuLink},         {7, 4, kStatusMcuInBootLoader}, {7, 5, kStatusModuleFailure},
      {8, 0, kStatusDcPower},         {8, 1, kStatusPowerSupplyTrouble}, {8, 2, kStatusAuxPower},
      {8, 3, kStatusReaderPower},     {8, 4, kStatusReaderPowerControl}, {8, 5, kStatusModulePower},
      {8, 6, kStatusLockPower},       {9, 0, kStatusHostOffline},    {9, 1, kStatusSlaveLink},
      {9, 2, kStatusModuleLink},      {9, 3, kStatusUnused19},
  };
  // Each row names the byte, the bit in it and the mask tested: a set kStatusDcPower becomes bit 0
  // of byte 8.
  for (const Bit& bit : kBits) StoreBits(&out[bit.index], bit.bit, (status & bit.mask) != 0);
  StoreBits(&out[7], 6, controller->NandMirror() == nullptr);
  // Byte 8 bit 7, the boot loader's valid copy of the network settings, stays 0 without them.
  StoreBits(&out[9], 4, g_Signature == nullptr);
  // Moves the record's bits 0-1 to bits 5-6, beside the bits already stored in byte 9: a value of
  // 3 adds 0x60.
  out[9] = static_cast<u8>(out[9] | (controller->GetControllerByte(kStatusFlagsOffset) & 3) << 5);
  out[10] = controller->GetCommMode();
  const CCards* cards = Cards();
  platform::StoreU32(&out[11], cards ? cards->GetCount() : 0);
  const CMcuLink* mcu = McuLink();
  out[15] = mcu ? mcu->GetUpdateResult() : 0;
  // Each adapter takes eight bytes, address then mask: adapter 1 at bytes 16 to 23, adapter 2 at
  // 24 to 31, right before the local time at 32.
  for (u8 adapter = 1; adapter <= 2; ++adapter) {
    platform::AdapterAddress address{};
    platform::GetAdapterAddress(adapter, &address);
    u8* at = &out[16 + 8 * (adapter - 1)];
    std::copy(address.address.begin(), address.address.end(), at);
    std::copy(address.mask.begin(), address.mask.end(), at + 4);
  }
  StoreLocalTime(&out[32]);
  platform::MemoryStatus memory{};
  platform::GlobalMemoryStatus(&memory);
  platform::StoreU32(&out[39], Saturated32(memory.totalPhys));
  platform::StoreU32(&out[43], Saturated32(memory.availPhys));
  u64 freeBytes = 0, totalBytes = 0, totalFree = 0;
  // When the query fails, bytes 47 to 54 keep their zeros.
  if (platform::GetDiskFreeSpace(u"\\RamDisk\\", &freeBytes, &totalBytes, &totalFree)) {
    platform::StoreU32(&out[47], static_cast<u32>(totalBytes));
    platform::StoreU32(&out[51], static_cast<u32>(freeBytes));
  }
  CIcmDevice* monitor = Monitor();
  const u8 jumpers = monitor ? monitor->ReadJumpers() : 0;
  // The two jumper bits are inverted, so a clear jumper bit sets its status bit. With jumpers 0x20
  // and nothing pending the byte is 0x92; without a monitor the jumpers count as 0 and it is 0x93.
  out[55] = static_cast<u8>(0x90 | (jumpers & 0x20 ? 0 : 0x01) | (jumpers & 0x10 ? 0 : 0x02) |
                            (applicationPending_ ? 0x20 : 0) | (imagePending_ ? 0x40 : 0));
  platform::DebugPrintf("CCorvantisProtocol::SendControllerStatus  App, OS %d, %d\r\n", int(applicationPending_),
                        int(imagePending_));
  // Bytes 56 to 60 belong to the message only at the extended length. With a shorter L they would
  // land beyond the size returned here.
  if (length == kExtendedStatusLength) {
    out[56] = 7;
    platform::StoreU32(&out[57], controller->Uptime());
  }
  return length + 1u;
}

// Fills a fixed layout of 196 bytes and returns that size; the room is checked by the caller.
// Sources that are absent leave their fields at zero, so the offsets never shift.
u32 CCorvantisProtocol::BuildControllerInformation(u8* out) {
  AssertWorkLock();
  std::memset(out, 0, kInformationBytes);
  BuildMessageHeader(kInformationCode, out);
  // Without a signature bytes 2 to 135 stay zero. With one, it is read up to its byte 247, so the
  // block must be at least 248 bytes long.
  if (const u8* signature = g_Signature) {
    std::memcpy(&out[2], signature, 96);
    CopyText(&out[98], MacText(signature + 100), 17);
    CopyText(&out[115], MacText(signature + 108), 17);
    std::memcpy(&out[132], signature + 244, 4);
  }
  const ApplicationInfo& application = g_ApplicationInfo;
  platform::StoreU32(&out[136], application.checksum);
  char built[32];
  // Four year digits and six pairs make the 16 characters of the field, and the modulo keeps the
  // year to four. 6 May 2024, 07:08:09 with a zero of 0 gives "2024050607080900".
  std::snprintf(built, sizeof built, "%04d%02d%02d%02d%02d%02d%02d", application.year % 10000, application.month,
                application.day, application.hour, application.minute, application.second, application.zero);
  CopyText(&out[140], built, 16);
  CopyText(&out[156], SixHexDigits(GetFirmwareVersion()), 6);
  CopyText(&out[166], SixHexDigits(GetImageVersion()), 6);
  // Without the microcontroller link bytes 172 to 195, the end of the message, stay zero.
  if (const CMcuLink* mcu = McuLink()) {
    platform::StoreU16(&out[172], mcu->ImageChecksum());
    CopyText(&out[174], mcu->BuildDate(), 8);
    CopyText(&out[182], mcu->BuildTime(), 8);
    CopyText(&out[190], mcu->Version(), 4);
    out[194] = mcu->VariantHigh();
    out[195] = mcu->VariantLow();
  }
  return kInformationBytes;
}
