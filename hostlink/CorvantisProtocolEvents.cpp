// CCorvantisProtocol: the event messages of a poll answer, built from the event buffer.
#include "hostlink/CorvantisProtocol.h"

#include <algorithm>
#include <cstring>

#include "access/AccessObjects.h"
#include "access/CardReader.h"
#include "core/Controller.h"
#include "core/CoreObjects.h"
#include "core/EventBuffer.h"
#include "hostlink/HostController.h"
#include "hostlink/HostMessage.h"
#include "platform/Debug.h"
#include "platform/LittleEndian.h"

using hostlink::AssertWorkLock;
using hostlink::Controller;

namespace {

constexpr u8 kRawDataCode = 21;
constexpr u8 kRawDataReaders = 4;  // the readers on the microcontroller's own ports
// The frame's address, N and check bytes.
constexpr u32 kFrameOverhead = 3;

u8 Bit(u32 value, u32 bit) { return static_cast<u8>((value >> bit) & 1u); }

u8 Source(const EventRecord& record) { return static_cast<u8>(record.Source()); }
u8 SourceNibble(const EventRecord& record) { return static_cast<u8>(record.Source() & 0x0F); }

// Fills bytes 2 onward of message m (zeroed, its L bytes long) from the record.
using Payload = void (*)(const EventRecord& record, u8* m);

// The classes whose message carries the data words after the source byte.
void SourceWord1(const EventRecord& e, u8* m) {
  m[2] = Source(e);
  platform::StoreU32(&m[3], e.Word1());
}
void SourceWords(const EventRecord& e, u8* m) {
  SourceWord1(e, m);
  platform::StoreU32(&m[7], e.Word2());
}
void ControllerCode(const EventRecord& e, u8* m) { m[2] = static_cast<u8>(e.Word1()); }

void DoorEvent(const EventRecord& e, u8* m) {
  const u16 p = e.Parameter();
  m[2] = static_cast<u8>(SourceNibble(e) | ((p >> 8) & 3u) << 6);
  m[3] = static_cast<u8>(p);
}

void InputEvent(const EventRecord& e, u8* m) {
  const u16 p = e.Parameter();
  const u8 kind = static_cast<u8>(p >> 8);
  const u8 low = static_cast<u8>(p);
  m[2] = Source(e);
  m[3] = kind;
  m[4] = static_cast<u8>((low & ~0x0Cu) | Bit(low, 2) << 3 | Bit(low, 3) << 2);
  if (kind == 3 || kind == 4) platform::StoreU16(&m[5], static_cast<u16>(e.Word1()));
}

void ModuleEvent(const EventRecord& e, u8* m) {
  m[2] = Source(e);
  m[3] = static_cast<u8>(e.Parameter());
}

// The module's information record comes from the module bus, which this controller has not:
// the information part stays zero.
void ModuleIdentity(const EventRecord& e, u8* m) { SourceWord1(e, m); }

void DoorFloor(const EventRecord& e, u8* m) {
  m[2] = e.bytes[14];
  m[3] = e.bytes[20];
  m[4] = e.bytes[16];
  m[5] = e.bytes[18];
}

void AccessDecision(const EventRecord& e, u8* m) {
  const u16 p = e.Parameter();
  m[2] = SourceNibble(e);
  m[3] = static_cast<u8>(Bit(p, 4) | (p & 0x0Eu));
  m[4] = static_cast<u8>(p >> 8);
  platform::StoreU32(&m[5], e.Word1());
  platform::StoreU32(&m[9], e.Word2());
}

void DoorTransaction(const EventRecord& e, u8* m) {
  const u16 p = e.Parameter();
  m[2] = SourceNibble(e);
  m[3] = static_cast<u8>(Bit(p, 1) | Bit(p, 0) << 1);
  platform::StoreU32(&m[4], e.Word1());
  platform::StoreU32(&m[8], e.Word2());
}

void FloorSelection(const EventRecord& e, u8* m) {
  m[2] = SourceNibble(e);
  m[3] = static_cast<u8>(Bit(e.Parameter(), 0) << 1);
  m[4] = static_cast<u8>(e.Source() >> 8);
  platform::StoreU32(&m[6], e.Word1());
  platform::StoreU32(&m[10], e.Word2());
}

void TimeStamp(const EventRecord& e, u8* m) {
  for (u32 i = 0; i < 7; ++i) m[2 + i] = e.bytes[6 - i];
}

void DoorState(const EventRecord& e, u8* m) {
  const u16 p = e.Parameter();
  u8 flags = static_cast<u8>(Bit(p, 5) << 5 | Bit(p, 6) << 3);
  switch (p & 0x0F) {
    case 2:
      flags |= static_cast<u8>(Bit(p, 7) << 2);
      break;
    case 4:
      flags |= static_cast<u8>(0x40 | (Bit(p, 4) ? 0 : 0x10));
      break;
    case 8:
      flags |= 0x80;
      break;
    default:
      break;
  }
  m[2] = SourceNibble(e);
  m[3] = flags;
  platform::StoreU16(&m[4], static_cast<u16>(e.Word1()));
}

void DoorStatus(const EventRecord& e, u8* m) {
  const u16 p = e.Parameter();
  m[2] = SourceNibble(e);
  m[3] = static_cast<u8>((p & 0xF1u) | Bit(p, 1) << 2);
}

void Relay(const EventRecord& e, u8* m) {
  const u16 p = e.Parameter();
  u8 flags = static_cast<u8>(Bit(p, 5) << 5);
  switch ((p >> 6) & 3u) {
    case 1:
      flags |= static_cast<u8>(0x40 | Bit(p, 4) << 4);
      break;
    case 2:
      flags |= static_cast<u8>(0x80 | Bit(p, 8) << 3);
      break;
    default:
      break;
  }
  m[2] = Source(e);
  m[3] = flags;
  platform::StoreU16(&m[4], static_cast<u16>(e.Word1()));
}

void Output(const EventRecord& e, u8* m) {
  const u16 p = e.Parameter();
  m[2] = Source(e);
  if (!Bit(p, 2)) return;
  m[3] = static_cast<u8>(Bit(p, 0) << 6 | Bit(p, 1) << 7 | Bit(p, 3) << 3 | 0x20);
  m[4] = static_cast<u8>(e.Word1() + 1);
}

// Bytes 6 onward are the last raw reader data, which the protocol holds.
void RawReaderData(const EventRecord& e, u8* m) {
  const u16 p = e.Parameter();
  m[2] = Source(e);
  m[3] = Bit(p, 4);
  if (Bit(p, 4)) m[4] = static_cast<u8>((p & 0x0Fu) | Bit(p, 5) << 5 | Bit(p, 7) << 6 | Bit(p, 6) << 7);
  m[5] = static_cast<u8>(p >> 8);
}

void PluginPanel(const EventRecord& e, u8* m) {
  platform::StoreU32(&m[2], e.Word1());
  m[6] = std::min<u8>(static_cast<u8>(e.Parameter() >> 8), CCorvantisProtocol::kIntegrationReplyMax);
  // The integration plug-in fills its reply at byte 7; without one the reply stays zero.
}

void ModuleFirmwareMismatch(const EventRecord& e, u8* m) {
  m[2] = Source(e);
  m[3] = e.bytes[20];
  m[4] = e.bytes[19];
  m[5] = e.bytes[18];
  platform::StoreU32(&m[6], e.Word1());
}

void ModuleUnit(const EventRecord& e, u8* m) {
  platform::StoreU32(&m[2], e.Word1());
  platform::StoreU16(&m[6], e.Source());
  platform::StoreU16(&m[8], e.Parameter());
  platform::StoreU32(&m[10], e.Word2());
}

// The payload of each event class that has a message; null: none (12 and 14 are the
// controller's information and status, built whole by their own builders).
Payload PayloadOf(u8 eventClass) {
  switch (eventClass) {
    case 2:
    case 23:
      return &ControllerCode;
    case 3:
      return &DoorEvent;
    case 4:
      return &InputEvent;
    case 5:
      return &ModuleEvent;
    case 6:
    case 19:
      return &SourceWord1;
    case 7:
      return &ModuleIdentity;
    case 8:
      return &DoorFloor;
    case 9:
      return &AccessDecision;
    case 10:
      return &DoorTransaction;
    case 11:
      return &FloorSelection;
    case CCorvantisProtocol::kTimeCode:
      return &TimeStamp;
    case 15:
      return &DoorState;
    case 16:
      return &DoorStatus;
    case 17:
      return &Relay;
    case 18:
      return &Output;
    case kRawDataCode:
      return &RawReaderData;
    case 73:
      return &SourceWords;
    case CCorvantisProtocol::kIntegrationCode:
      return &PluginPanel;
    case 90:
      return &ModuleFirmwareMismatch;
    case 91:
      return &ModuleUnit;
    default:
      return nullptr;
  }
}

bool HasMessage(u8 eventClass) {
  return PayloadOf(eventClass) || eventClass == CCorvantisProtocol::kInformationCode || eventClass == CCorvantisProtocol::kStatusCode;
}

// The next record the host can be sent: damaged records and those of a class without a
// message are read past, so the answer that follows acknowledges them. False when none is
// left, or the buffer gave none without moving on.
bool ReadSendable(CEventBuffer& events, EventRecord& record) {
  while (events.HasUnread()) {
    const i32 before = events.Cursor();
    if (events.ReadNext(record.bytes)) {
      if (HasMessage(record.Class())) return true;
      platform::DebugPrintf("CCorvantisProtocol::BuildEventMessage - event class %u has no message, skipped\r\n",
                            unsigned(record.Class()));
      continue;
    }
    if (events.Cursor() <= before) return false;
    platform::DebugPrintf("CCorvantisProtocol::BuildEventMessage - damaged event record %d skipped\r\n", int(before));
  }
  return false;
}

}  // namespace

bool CCorvantisProtocol::FillEventMessages(Answer answer, u32 room) {
  AssertWorkLock();
  CEventBuffer* events = EventBufferObject();
  if (!events || !events->HasUnread()) return false;
  // Offsets from the N byte, which sits at answer[1].
  u32 position = 1;
  u32 left = room > kFrameOverhead ? room - kFrameOverhead : 0;
  u8 code = 0;
  u32 length = 0;
  while (BuildEventMessage(&answer[1 + position], left, code, length)) {
    position += length;
    left -= length;
  }
  if (position == 1) {
    // Everything read was skipped: nothing will ever send it, so it goes now, and the poll is
    // free for what comes after the events.
    if (events->Cursor() > 0) events->Acknowledge();
    answer[1] = 0;
    return false;
  }
  answer[1] = static_cast<u8>(position);
  return true;
}

bool CCorvantisProtocol::BuildEventMessage(u8* out, u32 room, u8& code, u32& length) {
  AssertWorkLock();
  code = 0;
  length = 0;
  CEventBuffer* events = EventBufferObject();
  EventRecord record;
  while (events && ReadSendable(*events, record)) {
    const std::span<const u8, EventRecord::kTimeStampBytes> stamp(record.bytes.data(), EventRecord::kTimeStampBytes);
    CController* controller = Controller();
    // The host dates each event by the time message before it; the stamp counts as sent only
    // once its message has a place, else the event would go out under the previous time.
    const bool timeFirst = controller && controller->DecidesLocally() && events->IsNewTime(stamp);
    if (timeFirst) events->StepBack();
    const u8 messageCode = timeFirst ? kTimeCode : record.Class();
    const u32 size = GetMessageLength(messageCode, &record) + 1u;
    if (size >= room) {
      if (!timeFirst) events->StepBack();
      return false;
    }
    std::array<u8, CLinkFrame::kBufferBytes> message{};
    u32 written = size;
    if (messageCode == kInformationCode) {
      written = BuildControllerInformation(message.data());
    } else if (messageCode == kStatusCode) {
      written = SendControllerStatus(message.data());
    } else {
      BuildMessageHeader(messageCode, message.data());
      message[1] = GetMessageLength(messageCode, &record);
      PayloadOf(messageCode)(record, message.data());
      if (messageCode == kRawDataCode) std::copy(rawReaderData_.begin(), rawReaderData_.end(), &message[6]);
    }
    if (written == 0 || written > size) {
      // A builder that is not there leaves the record unsent rather than send a hollow message.
      platform::DebugPrintf("CCorvantisProtocol::BuildEventMessage - message %u not built, event skipped\r\n",
                            unsigned(messageCode));
      continue;
    }
    std::copy_n(message.begin(), written, out);
    if (timeFirst) events->UpdateLastTime(stamp);
    if (messageCode == kRawDataCode) {
      // The raw data went out: the readers' ports go back to the formats of their own drivers.
      for (u8 n = 0; n < kRawDataReaders; ++n)
        if (CCardReader* reader = Reader(n); reader && reader->CardDrivers()) reader->CardDrivers()->ConfigureReaderPort(0);
    }
    code = messageCode;
    length = written;
    return true;
  }
  return false;
}
