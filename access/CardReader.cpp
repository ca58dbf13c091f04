/*
 * Turns the frames of a reader port into key messages, card numbers and a supervised status word.
 * Frames are ignored until ApplyConfig has set ready_. OnReaderData then sorts them: a raw capture
 * for the host comes first, then an expected status reply, then keys, and what is left goes to the
 * card drivers. A status reply is just kept in lastReply_; Supervise later judges it against
 * status_, posts the differences and clears it. Reader 0 also saves, loads and resets the tables
 * on behalf of all the readers.
 */
#include "access/CardReader.h"

#include <algorithm>
#include <array>
#include <new>

#include "access/AccessObjects.h"
#include "access/Door.h"
#include "access/RecordTableFile.h"
#include "access/Relay.h"
#include "core/Controller.h"
#include "core/EventRecord.h"
#include "core/ObjectHandle.h"
#include "core/TableFiles.h"
#include "core/TimerRecord.h"
#include "devices/DeviceObjects.h"
#include "devices/McuLink.h"

namespace {

u32 ReaderHandle(u32 index) { return MakeObjectHandle(ObjectKind::kReader, index); }

// The on-board ports' presence codes and the reader kinds of the status word.
constexpr u16 kPresenceMask = 0x7000;
constexpr u16 kResetBit = 0x0800;
constexpr u16 kAntennaMask = 0x0300;
constexpr u16 kPowerBit = 0x0080;
constexpr u16 kKindMask = 0x0070;

// Indexed by the kind bits of the status word. Those bits can hold up to 7, so SetReaderKind
// checks the range before it looks here.
constexpr const char* kKindDrivers[] = {"CRD_QBM", "CRD_WNR", "CRD_W26"};

// A raw frame as the host reads it: the length word of the event and the data bytes copied.
struct RawLength {
  u16 word = 0;
  u32 bytes = 0;
};

// The Wiegand code counts from 3 bits: code 23 means 26 bits, giving the word 0x1A00 and 4 data
// bytes, while code 0 gives a zero word and asks for the full 32. For digit kinds the low six bits
// count digits, two to a byte: code 16 gives 0x1010 and 8 bytes. Other kinds leave both fields 0,
// so no data is copied.
RawLength RawLengthOf(u8 kind, u8 code) {
  RawLength raw;
  if (kind == CCardDrivers::kKindWiegand || kind == CCardDrivers::kKindWiegandTwo) {
    const u32 bits = code ? code + 3u : 0u;
    raw.word = u16(bits << 8);
    raw.bytes = bits ? (bits + 7) / 8 : 32;
  } else if (kind >= CCardDrivers::kKindDigits && kind <= 6) {
    const u8 digits = code & 63;
    raw.word = u16(digits << 8 | 0x10);
    if (digits == 63) raw.word |= 0x40;
    if (code > 127) raw.word |= 0x80;
    if (code & 0x40) raw.word |= 0x20;
    raw.bytes = (digits + 1u) / 2;
  }
  return raw;
}

}  // namespace

CCardReader::CCardReader(u16 index) : index_(index) {
  SetDefaultConfig();
  drivers_ = new (std::nothrow) CCardDrivers(u8(index));
  AccessObjects::readers.Enter(index, this);
  if (index == 0) {
    if (CController* controller = g_Controller) {
      controller->SetTableOwner(kTableCardDrivers, this);
      controller->SetTableOwner(kTableCardReaders, this);
    }
  }
}

CCardReader::~CCardReader() {
  StopTimers();
  delete keypad_;
  keypad_ = nullptr;
  AccessObjects::readers.Leave(int(index_), this);
  if (CController* controller = g_Controller) {
    // Ownership is given up only where it is still this reader's, so a successor that has
    // registered itself keeps its tables.
    for (u16 id : {kTableCardDrivers, kTableCardReaders})
      if (controller->TableOwner(id) == this) controller->SetTableOwner(id, nullptr);
  }
  delete drivers_;
}

ReaderConfig CCardReader::DefaultConfig() {
  ReaderConfig config{};
  config.keypadKind = 1;
  config.statusRetries = 3;
  config.supervisionSeconds = 5;
  return config;
}

void CCardReader::SetConfig(const ReaderConfig& config, bool apply) {
  config_ = config;
  PostMessage(kMsgTableChanged, kTableCardReaders, 0);
  if (apply) ApplyConfig();
}

void CCardReader::ApplyConfig() {
  // Frames are refused while the parts are rebuilt, and the old timer goes first so that a changed
  // period or a switched-off supervision leaves none running.
  ready_ = 0;
  StopTimers();
  if (config_.keypadPresent && !keypad_) keypad_ = new (std::nothrow) CKeypad(this);
  if (!config_.keypadPresent && keypad_) {
    delete keypad_;
    keypad_ = nullptr;
  }
  const bool readerReady = !config_.readerPresent || drivers_;
  const bool keypadReady = !config_.keypadPresent || keypad_;
  ready_ = readerReady && keypadReady ? 1 : 0;
  if (ready_ && config_.supervision) {
    // The reload mark makes the first check without a valid reply load the retry count instead of
    // using one up. With statusRetries 3 the reader is declared absent at the fourth such check in
    // a row.
    retries_ = kRetriesReload;
    StartSupervision();
  }
}

void CCardReader::StopTimers() {
  if (CController* controller = g_Controller)
    if (ITimerManager* timers = controller->TimerService()) timers->CancelTimer(ReaderHandle(index_), kTimerReader);
}

void CCardReader::StartSupervision() {
  CController* controller = g_Controller;
  ITimerManager* timers = controller ? controller->TimerService() : nullptr;
  if (!timers) return;
  TimerRecord record{ReaderHandle(index_), kTimerReader, 0, 0, config_.supervisionSeconds, kTimerPeriodic};
  timers->AddTimer(&record);
}

void CCardReader::OnReaderData(const ControllerMessage& message) {
  if (!ready_) return;
  CController* controller = g_Controller;
  if (!controller) return;
  if (controller->RawDataRequested()) {
    // The request covers one frame: it is cleared first, and that frame is neither decoded nor
    // taken as a status reply.
    controller->SetRawDataRequest(false);
    LogRawData(message);
    return;
  }
  const u8* frame = message.data;
  // The first byte alone does not decide: when no reply is expected, a frame with this code goes
  // on to the card decoder.
  if (statusExpected_ && frame[0] == kFrameStatusReply) {
    statusExpected_ = 0;
    lastReply_ = u16(frame[2] << 8 | frame[1]);
    return;
  }
  if (IIndicatorDevice* indicator = controller->Indicator()) indicator->SetValue(kIndicatorFlash);
  if (frame[0] == kFrameWiegandKey) {
    const u8 kind = drivers_ ? drivers_->GetFirstSlotKind() : 0;
    if (kind == CCardDrivers::kKindWiegand || kind == CCardDrivers::kKindWiegandTwo) OnWiegandKey(frame[1]);
    return;
  }
  if (frame[0] == kFrameKey) {
    PostMessage(kMsgKeypadKey, u16(index_), KeyToChar(frame[2] & 15));
    return;
  }
  if (!drivers_ || !drivers_->IsPortConfigured()) return;
  const u64 number = drivers_->Decode(std::span<const u8, CCardDrivers::kFrameBytes>(frame, CCardDrivers::kFrameBytes));
  if (number != 0) return;
  // A card no format knows still tells the panels of an integrated door that someone tried.
  const CDoor* door = Door(int(index_));
  if (IIntegration* integration = door && door->IsIntegrated() ? controller->Integration() : nullptr)
    integration->NotifyPanels(0, 17, index_ + 1);
}

// A keypad on a Wiegand port sends each key with its complement, so that a lost bit shows.
void CCardReader::OnWiegandKey(u8 byte1) {
  const u8 high = byte1 >> 4, low = byte1 & 15;
  // Two nibbles add up to 30 at most, so the test holds just for a sum of 15: 5 with 10 passes, 5
  // with 11 is dropped.
  if (u8(high + low) % 16 != 15) return;
  CController* controller = g_Controller;
  const u32 paired = index_ + 4;
  const CDoor* partner = paired < kReaders ? Door(int(paired)) : nullptr;
  if (controller && controller->GetControllerRecord().pairedReaderPorts && partner && partner->IsPairedPort()) {
    if (const u8 ch = KeyToChar(high)) PostMessage(kMsgKeypadKey, u16(paired), ch);
    return;
  }
  if (const u8 ch = KeyToChar(low)) PostMessage(kMsgKeypadKey, u16(index_), ch);
}

void CCardReader::Supervise() {
  if (!StatusValid(lastReply_)) {
    if (retries_ == kRetriesReload) {
      // From here the count falls by one per failed check. At 0 it stays there, so absence is
      // posted once for each loss; with 0 loaded here the absence step is not reached.
      retries_ = config_.statusRetries;
    } else if (retries_ > 0 && --retries_ == 0) {
      // All three presence bits are set, so the next valid reply with another presence code
      // differs and clears absent_.
      status_ = u16(status_ | kPresenceMask);
      PostMessage(kMsgReaderStatusFirst + 1, u16(index_), 0);
      absent_ = 1;
    }
  } else {
    const u16 reply = lastReply_;
    const u16 changed = u16(reply ^ status_);
    status_ = reply;
    if (changed & kPresenceMask) {
      absent_ = 0;
      PostMessage(kMsgReaderStatusFirst, u16(index_), (reply & kPresenceMask) >> 12);
    }
    if ((changed & kResetBit) && (reply & kResetBit)) PostMessage(kMsgReaderStatusFirst + 2, u16(index_), 0);
    if (changed & kAntennaMask) PostMessage(kMsgReaderStatusFirst + 3, u16(index_), (reply & kAntennaMask) >> 8);
    if (changed & kPowerBit) PostMessage(kMsgReaderStatusFirst + 4, u16(index_), (reply & kPowerBit) >> 7);
    if (changed & kKindMask) {
      const u8 kind = u8((reply & kKindMask) >> 4);
      PostMessage(kMsgReaderStatusLast, u16(index_), kind);
      // Runs before retries_ is set below, because ApplyConfig can put the reload mark into it.
      if (config_.automaticDriverChange) SetReaderKind(kind);
    }
    retries_ = config_.statusRetries;
  }
  // A reply serves one check. Zero fails StatusValid, so if no new reply arrives the next check
  // counts as failed.
  lastReply_ = 0;
  if (CMcuLink* link = McuLink()) link->ResetReaderPort(u8(index_));
}

// The check nibble makes the nibble sum come out even, and bit 15 repeats bit 11.
bool CCardReader::StatusValid(u16 word) {
  // The three upper nibbles are summed with the carry added back in; that sum and the check nibble
  // must make 15 modulo 16. For 0x9A47 the sum is 9 + 10 + 4 = 23, folded to 7 + 1 = 8, and 8 + 7
  // = 15; bits 15 and 11 are both 1, so the word is valid.
  const u32 s = (word >> 12 & 15) + (word >> 8 & 15) + (word >> 4 & 15);
  return (s % 16 + s / 16 + (word & 15) + 1) % 16 == 0 && ((word >> 11) & 1) == ((word >> 15) & 1);
}

void CCardReader::SetReaderKind(u8 kind) {
  if (!ready_ || !drivers_ || kind >= std::size(kKindDrivers)) return;
  CardDriverFile driver{};
  // The file is read into a local copy and checked first, so a missing or invalid one leaves the
  // current driver in use.
  if (!CCardDrivers::ReadDriverFile(&driver, kKindDrivers[kind]) || !CCardDrivers::Validate(driver)) return;
  drivers_->LoadDriver(driver, 0, true);
  ApplyConfig();
}

u8 CCardReader::KeyToChar(u8 key) {
  static constexpr u8 kFiveKeys[] = {'1', '3', '5', '7', '9'};
  u8 ch = 0;
  // Key 3 of the five-key pad yields '5'; keys outside 1 to 5 yield 0 there.
  if (config_.keypadKind == 0) {
    if (key >= 1 && key <= 5) ch = kFiveKeys[key - 1];
  } else if (key <= 9) {
    ch = u8('0' + key);
  } else if (key == 10) {
    ch = '*';
  } else if (key == 11) {
    ch = '#';
  } else if (key == 12 || key == 13) {
    ch = u8(key - 11);
  }
  if (key != 14 && key != 15) return ch;
  CDoor* door = Door(int(index_));
  if (!door) return ch;
  const u8 state = key == 14 ? kTamperRestored : kTamperAlarm;
  // Logged on a change of state only. The unknown start state makes the first report of either
  // kind an event, and without a door the state is not kept, so a later report still logs.
  if (tamper_ != state) door->LogEvent(key == 14 ? 52 : 51, 0);
  tamper_ = state;
  return 0;
}

void CCardReader::ExecuteKeypadCommand(u32 i) {
  if (i >= ReaderConfig::kCommands) return;
  const ReaderConfig::KeypadCommand& command = config_.commands[i];
  if (CDoor* door = Door(int(index_))) door->LogEvent(30 + i, 0);
  const u16 reason = u16(kCommandRelayReason + i);
  // A pulse of the relay's own activation time: timed, with no duration of its own. The two
  // flags are independent, as in every other relay entry.
  if (command.groupFlag) OnRelayGroupAction(command.number, 1, 1, reason, 0, 0, 1, 0);
  if (command.relayFlag) {
    CController* controller = g_Controller;
    if (IRelay* relay = controller ? controller->Relay(command.number) : nullptr)
      relay->OnAction(command.number, 1, 1, reason, 0, 0, 1, 0);
  }
}

u8 CCardReader::ArmKey() const { return DoorByte(CDoor::kArmKey); }

u8 CCardReader::PostponeKey() const { return DoorByte(CDoor::kPostponeKey); }

u8 CCardReader::DoorByte(u32 offset) const {
  const CDoor* door = Door(int(index_));
  return door ? door->RecordByte(offset) : 0;
}

void CCardReader::LogRawData(const ControllerMessage& message) {
  CController* controller = g_Controller;
  if (!controller) return;
  const u8 kind = drivers_ ? drivers_->GetFirstSlotKind() : 0;
  const RawLength raw = RawLengthOf(kind, message.data[0]);
  if (ICorvantisProtocol* protocol = controller->HostProtocol()) {
    // The frame holds 31 data bytes after its length code; a count of 32 stops at them.
    const u32 copied = raw.bytes <= 32 ? std::min<u32>(raw.bytes, ControllerMessage::kDataBytes - 1) : 0;
    protocol->SetRawReaderData(std::span<const u8>(message.data + 1, copied));
  }
  EventRecord event;
  event.SetClass(EventClass::kRawReaderData);
  event.SetSource(u16(index_));
  event.SetParameter(raw.word);
  if (IEventBuffer* events = controller->EventBuffer()) events->AddEvent(event.bytes);
}

void CCardReader::PostMessage(u16 code, u16 index, u32 a) const {
  if (CController* controller = g_Controller) controller->PostControllerMessage(code, index, a, 0);
}

namespace {

// An absent reader leaves a null at its own place, so position and reader number stay equal.
std::array<CCardDrivers*, CCardReader::kReaders> AllDrivers() {
  std::array<CCardDrivers*, CCardReader::kReaders> drivers{};
  for (u32 i = 0; i < drivers.size(); ++i)
    if (CCardReader* reader = Reader(int(i))) drivers[i] = reader->CardDrivers();
  return drivers;
}

}  // namespace

bool CCardReader::SaveTable(u16 id, u8) {
  if (id == kTableCardDrivers) return CCardDrivers::SaveTable(AllDrivers());
  if (id == kTableCardReaders) {
    // An absent reader keeps its place in the file with the default record.
    return RecordTableFile::Save<ReaderConfig>(kTableCardReaders, kReaders, [](u32 n) {
      const CCardReader* reader = Reader(int(n));
      return reader ? reader->config_ : DefaultConfig();
    });
  }
  return false;
}

bool CCardReader::LoadTable(u16 id) {
  if (id == kTableCardDrivers) return CCardDrivers::LoadTable(AllDrivers());
  if (id == kTableCardReaders) {
    // Replaces config_ alone; the keypad object, the timer and ready_ follow when ApplyConfig is
    // called.
    return RecordTableFile::Load<ReaderConfig>(kTableCardReaders, kReaders, [](u32 n, const ReaderConfig& config) {
      if (CCardReader* reader = Reader(int(n))) reader->config_ = config;
    });
  }
  return false;
}

void CCardReader::SetDefaults(u16 id) {
  for (u32 i = 0; i < kReaders; ++i) {
    CCardReader* reader = Reader(int(i));
    if (!reader) continue;
    if (id == kTableCardReaders) reader->SetDefaultConfig();
    if (id == kTableCardDrivers && reader->drivers_) reader->drivers_->LoadDefault();
  }
}
