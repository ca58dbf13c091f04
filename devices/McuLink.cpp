/*
 * Carries commands and events between the program and the I/O microcontroller over SPI, and shares
 * that bus with the expansion chain. A caller lays out its command under commandLock_ and sets
 * sendEvent_; the interrupt thread sends it, reads the answer and sets replyEvent_. Event bits
 * that come with a ready status collect in eventState_, from which the dispatch thread reads
 * reader ports and input groups and posts the data to the controller. Where both locks are held,
 * commandLock_ is taken before transferLock_. Start-up also writes the firmware image when the
 * MCU's identity differs from it.
 */
#include "devices/McuLink.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/Controller.h"
#include "core/ControllerEvents.h"
#include "core/HoldLock.h"
#include "core/SignatureBlock.h"
#include "devices/DeviceObjects.h"
#include "platform/Debug.h"
#include "platform/EventIds.h"
#include "platform/File.h"
#include "platform/LittleEndian.h"
#include "platform/Time.h"

namespace {

constexpr u32 kShortWaitMs = 25;
constexpr u32 kLongWaitMs = 75;
constexpr u32 kAttempts = 3;
constexpr u32 kReadyReads = 102;
constexpr u32 kZeroStatusRereads = 10;
constexpr u32 kResetWaitMs = 10;
constexpr u32 kThreadStartChecks = 20;
constexpr u32 kThreadStartStepMs = 100;
constexpr u32 kWorkLockStepMs = 50;
constexpr u32 kDropReportMs = 1000;
constexpr u32 kUpdateAttempts = 3;
constexpr u32 kMaxBlockFailures = 20;
constexpr u8 kReadyStatus = 0x80;
constexpr u8 kIdleStatus = 0xC0;
constexpr u8 kStatusBootloader = 0x08;
constexpr u8 kStatusInBootloader = 'H';
constexpr u8 kStatusRunning = 'D';
constexpr u8 kBootloaderBegin = 0;
constexpr u8 kBootloaderRun = 9;
constexpr u8 kNoReaderReply = 6;
constexpr u8 kDefaultReaderTiming = 128;
// SetDefaultReaderConfig overwrites bytes 0 and 2 after the copy, so changing those two here has
// no effect.
constexpr u8 kReaderBlockDefaults[20] = {0xF0, 0, 128, 5, 61, 61, 61, 61, 2, 25, 50, 150, 3, 0, 2, 82, 1, 202, 0, 225};

// Identity bytes 0..11 as the MCU and the image keep them.
constexpr u32 kIdentityChecksum = 2;
constexpr u32 kIdentityCodeEnd = 10;

// Lock, pending bits, handled bits: see eventState_.
u16 Pending(u16 state) { return state & 0xFF; }
u16 Handled(u16 state) { return state >> 8; }

// The message-2 line codes that DecodeInputWord posts.
constexpr u32 kLineNormal = 0;
constexpr u32 kLineAlarm = 2;
constexpr u32 kLineTamper = 3;
constexpr u32 kLineTrouble = 4;
constexpr u32 kLineTamperCleared = 5;
constexpr u32 kLineTroubleCleared = 6;

}  // namespace

CMcuLink::CMcuLink() {
  DeviceObjects::mcuLink.Enter(this);
  for (auto& flags : channelFlags_) {
    flags[0] = 1;
    flags[1] = 0;
  }
  initialised_ = Open();
  ReadVersion();
}

CMcuLink::~CMcuLink() {
  DeviceObjects::mcuLink.Leave(this);
  Close();
}

// Returns 1 when the MCU or, failing that, the chain is to be used. The two option bits work
// opposite ways: one says that the MCU is fitted, the other that there is no chain. Without a
// signature block both are tried.
u8 CMcuLink::Open() {
  u8 signature[kSignatureSize];
  if (LoadSignatureBlock(signature)) {
    present_ = (platform::LoadU32(signature + kSignatureOptionsOffset) & kSignatureOptionMcuFitted) ? 1 : 0;
    chain_ = (platform::LoadU32(signature + kSignatureOptions2Offset) & kSignatureOption2NoChain) ? 0 : 1;
  } else {
    present_ = 1;
    chain_ = 1;
  }
  if (!present_ && !chain_) return 0;
  device_ =
      platform::Driver::Open(devices::kSpiName, platform::FileAccess::ReadWrite, 0, platform::FileOpen::OpenExisting);
  if (device_ == platform::Driver::kInvalidHandle) return 0;
  commandLock_ = std::make_unique<CCountedCriticalSection>(LockRank::kDeviceCommand, "MCU command");
  if (present_) {
    if (Start()) return 1;
    present_ = 0;
  }
  // The chain rides on the interrupt thread even without the MCU.
  if (chain_ && !interruptRunning_) StartThreads();
  return chain_.load();
}

void CMcuLink::Close() {
  initialised_ = 0;
  // Set before the events, so that a woken thread sees it and leaves. The interrupt thread goes
  // first; a command the dispatch thread is still in then runs into its timeout, and stop_ keeps
  // Execute from trying again.
  stop_ = true;
  // The threads wait on the events: they are joined before any handle goes.
  if (interruptThread_.Created()) {
    interruptEvent_.Set();
    interruptThread_.Join();
  }
  if (dispatchThread_.Created()) {
    dispatchEvent_.Set();
    dispatchThread_.Join();
  }
  if (interruptEventId_) {
    platform::UnregisterEventId(interruptEventId_);
    interruptEventId_ = 0;
  }
  for (platform::Event* event :
       {&sendEvent_, &replyEvent_, &resetEvent_, &interruptEvent_, &dispatchEvent_, &threadStarted_})
    event->Close();
  commandLock_.reset();
  if (device_ != platform::Driver::kInvalidHandle) {
    platform::Driver::Close(device_);
    device_ = platform::Driver::kInvalidHandle;
  }
}

// ---------------------------------------------------------------------------------------
// Commands

u8 CMcuLink::ReadInfo(u8* buffer, u8 force) {
  return Command(1, nullptr, 0, buffer, devices::kMcuIdentitySize, kShortWaitMs, force != 0);
}

// Every status reply tells whether the boot loader runs; once the application runs again,
// the event bits held back meanwhile are dispatched.
u8 CMcuLink::ReadStatus(u8* buffer) {
  if (!commandLock_) return 0;
  // Held across the command and the flag change, so that inBootloader_ follows the order of the
  // commands. Command takes the same lock again, which therefore has to be re-entrant.
  HoldLock<CCountedCriticalSection> hold(*commandLock_);
  const u8 result = Command(2, nullptr, 0, buffer, 2, kShortWaitMs);
  if (!result) return 0;
  const bool bootloader = (buffer[0] & kStatusBootloader) != 0;
  if (inBootloader_.exchange(bootloader) && !bootloader && Pending(eventState_.load())) dispatchEvent_.Set();
  return result;
}

// The first byte is 0x80 for a write plus the register's low four bits: writing register 5 sends
// 0x85, reading it 0x05. *value goes out in both cases, so it must be set before a read too; the
// reply byte replaces it.
bool CMcuLink::AccessRegister(u8 reg, bool write, u8* value) {
  const u8 request[2] = {u8((write ? 0x80 : 0) | (reg & 0x0F)), *value};
  return Command(3, request, 2, value, 1, kShortWaitMs) != 0;
}

u8 CMcuLink::BootloaderControl(u8 sub, u16 address) {
  if (!commandLock_) return 0;
  const u8 request[3] = {sub, u8(address >> 8), u8(address)};
  HoldLock<CCountedCriticalSection> hold(*commandLock_);
  const u8 result = Command(4, request, 3, nullptr, 0, kLongWaitMs);
  if (result && sub == kBootloaderBegin) inBootloader_ = true;
  return result;
}

u8 CMcuLink::WriteFirmwareBlock(u16 offset, const u8* image) {
  u8 request[2 + devices::kMcuBlockBytes];
  request[0] = u8(offset >> 8);
  request[1] = u8(offset);
  std::memcpy(request + 2, image + offset, devices::kMcuBlockBytes);
  return Command(5, request, sizeof request, nullptr, 0, kLongWaitMs);
}

u8 CMcuLink::SendControl(u8 code) { return Command(6, &code, 1, nullptr, 0, kLongWaitMs); }

u8 CMcuLink::ResetReaderPort(u8 port) {
  CController* controller = g_Controller;
  if (port >= kReaderPorts || !controller) return 0;
  if (ICardReader* reader = controller->Reader(port)) reader->ExpectStatusReply();
  return SendControl(u8(4 + port));
}

bool CMcuLink::WriteReaderConfig() {
  return Command(7, readerBlock_.bytes, sizeof readerBlock_.bytes, nullptr, 0, kLongWaitMs) != 0;
}

u8 CMcuLink::WriteChannelFlags(u32 mask) {
  u8 request[4];
  platform::StoreU32(request, mask);
  return Command(8, request, 4, nullptr, 0, kShortWaitMs);
}

u8 CMcuLink::WriteInputSettings(u8 input) {
  if (input >= 16) return 0;
  CController* controller = g_Controller;
  IInput* object = controller ? controller->Input(input) : nullptr;
  const u8* c = object ? object->Configuration() : nullptr;
  if (!c) return 0;
  // c[0], c[1], c[2] and c[4] give bits 7 to 4, and c[3] gives bits 1 and 0. With 1, 0, 1, 1 in
  // those four and 2 in c[3] the byte is 0x80 + 0x20 + 0x10 + 2 = 0xB2.
  const u8 settings = u8((c[0] & 1) << 7 | (c[1] & 1) << 6 | (c[2] & 1) << 5 | (c[4] & 1) << 4 | (c[3] & 3));
  const u16 valueA = platform::LoadU16(c + 6);
  const u16 valueB = platform::LoadU16(c + 8);
  const u8 request[6] = {input, settings, u8(valueA >> 8), u8(valueA), u8(valueB >> 8), u8(valueB)};
  return Command(9, request, 6, nullptr, 0, kShortWaitMs);
}

// Asks with commands 10 to 13 for ports 0 to 3 and posts the answer. The command lock stays held
// until the post is done, because replyArea_ is shared by the ports; the post carries kDataBytes
// whatever the reply length.
u8 CMcuLink::ReadReaderData(u8 port, u8 replyLength) {
  if (!commandLock_) return 0;
  HoldLock<CCountedCriticalSection> hold(*commandLock_);
  if (inBootloader_) return 0;
  // A short reply must not trail another port's card.
  std::memset(replyArea_, 0, sizeof replyArea_);
  const u8 result =
      Command(u8(10 + (port & 3)), nullptr, 0, replyArea_, std::min<u8>(replyLength, kAreaBytes), kLongWaitMs, true);
  if (result) Post(kMsgReaderData, port & 3, 0, replyArea_, ControllerMessage::kDataBytes);
  return result;
}

u8 CMcuLink::SetOutputsOff(u32 mask) {
  u8 request[4];
  platform::StoreU32(request, mask);
  return Command(18, request, 4, nullptr, 0, kShortWaitMs);
}

u8 CMcuLink::SetOutputOn(u8 channel, u8 a, u8 b, u8 c) {
  const u8 request[4] = {u8(channel & 15), a, b, c};
  return Command(19, request, 4, nullptr, 0, kShortWaitMs);
}

u8 CMcuLink::SetOutputPattern(u8 channel, u8 a, u8 b, u8 c, u8 d, u8 e) {
  const u8 request[6] = {u8(channel & 15), a, b, c, d, e};
  return Command(20, request, 6, nullptr, 0, kShortWaitMs);
}

u8 CMcuLink::ReadInputs(u8 group) {
  if (!commandLock_) return 0;
  HoldLock<CCountedCriticalSection> hold(*commandLock_);
  if (inBootloader_) return 0;
  u8 word[4] = {};
  const u8 result = Command(u8(21 + (group & 1)), nullptr, 0, word, 4, kLongWaitMs, true);
  if (result) Post(kMsgInputWord, group & 1, platform::LoadU32(word), nullptr, 0);
  return result;
}

// ---------------------------------------------------------------------------------------
// Status, readiness and restart

u8 CMcuLink::ReadStatusByte() {
  HoldLock<platform::CriticalSection> hold(transferLock_);
  return ReadStatusLocked();
}

bool CMcuLink::WaitReady() {
  if (!commandLock_) return false;
  HoldLock<CCountedCriticalSection> hold(*commandLock_);
  for (u32 i = 0; i < kReadyReads; ++i) {
    if (ReadStatusByte() >= kReadyStatus) return true;
  }
  return false;
}

// Under the command lock, so that the restart never cuts a command off and no reply is taken
// for the status byte. The reset event comes from whichever thread reads the restart bit.
bool CMcuLink::ResetMcu() {
  if (device_ == platform::Driver::kInvalidHandle || !commandLock_) return false;
  HoldLock<CCountedCriticalSection> hold(*commandLock_);
  // Cleared before the reset goes out, or an earlier restart would satisfy the wait below.
  resetEvent_.Reset();
  {
    HoldLock<platform::CriticalSection> guard(transferLock_);
    platform::Driver::IoControl(device_, devices::kSpiResetMcu, nullptr, 0, nullptr, 0, nullptr);
  }
  if (CController* controller = g_Controller) {
    if (IControllerStatus* status = controller->ControllerStatus())
      status->LogControllerEvent(kEventMcuWasReset);
  }
  // transferLock_ is free again here: the interrupt thread needs it to read the restart bit that
  // sets this event. After that only an exact idle status counts as success.
  if (resetEvent_.Wait(kResetWaitMs) != 0) return false;
  return ReadStatusByte() == kIdleStatus;
}

bool CMcuLink::IsInBootloader() {
  u8 status[2] = {};
  return ReadStatus(status) && (status[0] & kStatusBootloader);
}

// Bytes 4 to 6 holding 24, 3 and 7 give "20240307", and the version byte goes by nibbles, so 0x12
// gives "0102". A failed read leaves the fields as they were.
void CMcuLink::ReadVersion() {
  if (!present_) return;
  u8 identity[devices::kMcuIdentitySize] = {};
  if (!ReadInfo(identity, 0)) return;
  char text[16];
  std::snprintf(text, sizeof text, "20%02d%02d%02d", identity[4], identity[5], identity[6]);
  buildDate_ = text;
  std::snprintf(text, sizeof text, "%02d%02d%02d", identity[7], identity[8], identity[9]);
  buildTime_ = text;
  std::snprintf(text, sizeof text, "%02d%02d", identity[1] >> 4, identity[1] & 0xF);
  version_ = text;
  variantHigh_ = identity[0] >> 4;
  variantLow_ = identity[0] & 0xF;
  imageChecksum_ = devices::LoadBigU16(identity + kIdentityChecksum);
  codeEnd_ = devices::LoadBigU16(identity + kIdentityCodeEnd);
}

// ---------------------------------------------------------------------------------------
// Reader block and channel flags

u8 CMcuLink::SetDefaultReaderConfig(bool powerOn) {
  // Starts from the table, then sets the high nibble of byte 0 for power and takes byte 2 from the
  // signature block, unless that is missing or holds 0 there.
  std::memcpy(readerBlock_.bytes, kReaderBlockDefaults, sizeof readerBlock_.bytes);
  readerBlock_.bytes[0] = powerOn ? 0xF0 : 0x00;
  u8 signature[kSignatureSize];
  if (LoadSignatureBlock(signature) && signature[kSignatureReaderTimingOffset] != 0)
    readerBlock_.bytes[2] = signature[kSignatureReaderTimingOffset];
  else
    readerBlock_.bytes[2] = kDefaultReaderTiming;
  return WriteReaderConfig();
}

// port counts from 1; one outside 1 to 4 changes nothing but still resends the block. For port 3
// with flagA 1, bit0 0 and bit1 1, byte 0 gets 0x04 and 0x40, byte 1 has bit 5 set and bit 4
// cleared, and value goes to byte 6. The high-nibble bit is one of those SetReaderPower switches.
u8 CMcuLink::SetReaderPortFormat(u8 port, u8 flagA, u8 bit0, u8 bit1, u8 value) {
  if (port >= 1 && port <= 4) {
    u8* b = readerBlock_.bytes;
    const u8 p = port - 1;
    b[0] = u8((b[0] & ~(1u << p)) | (flagA & 1u) << p | 1u << (p + 4));
    b[1] = u8((b[1] & ~(3u << 2 * p)) | (bit0 & 1u) << 2 * p | (bit1 & 1u) << (2 * p + 1));
    b[3 + port] = value;
  }
  return WriteReaderConfig();
}

u8 CMcuLink::SetReaderPower(bool on) {
  if (on)
    readerBlock_.bytes[0] |= 0xF0;
  else
    readerBlock_.bytes[0] &= 0x0F;
  return WriteReaderConfig();
}

// The flags travel as one mask, so the change is stored first and the whole table sent; after a
// failed write the next good one carries it along.
u8 CMcuLink::SetChannelFlag(u8 channel, u8 first, u8 second) {
  if (channel >= kChannels) return 0;
  channelFlags_[channel][0] = first != 0;
  channelFlags_[channel][1] = second != 0;
  return WriteChannelFlags(ChannelFlagMask());
}

u32 CMcuLink::ChannelFlagMask() const {
  u32 mask = 0;
  for (u8 k = 0; k < kChannels; ++k) {
    if (channelFlags_[k][0]) mask |= OutputBit(k);
    if (channelFlags_[k][1]) mask |= OutputBit(k) << 16;
  }
  return mask;
}

// The two bytes are swapped against the channel order: channel 3 is bit 11 (0x0800), channel 10 is
// bit 2 (0x0004). ChannelFlagMask puts the second flags 16 bits higher, so channel 3 has
// 0x08000000 there.
u32 CMcuLink::OutputBit(u8 channel) { return channel < 8 ? 1u << (8 + channel) : 1u << (channel - 8); }

// ---------------------------------------------------------------------------------------
// Input words

void CMcuLink::DecodeInputWord(const ControllerMessage& message) {
  if (message.index > 1) {
    platform::DebugPrintf("CMcuLink::DecodeInputWord group %u ignored\r\n", unsigned(message.index));
    return;
  }
  CController* controller = g_Controller;
  u32 word = message.a;
  // last holds the bits already acted on, not simply the previous word. A change that is not
  // stored, as for an input without an object, stays visible and is looked at again with the next
  // word.
  u32& last = lastInputWords_[message.index];
  for (u32 i = 0; i < 8; ++i) {
    const u16 number = u16(8 * message.index + i);
    IInput* input = controller ? controller->Input(number) : nullptr;
    if (!input) continue;
    auto changed = [&](u32 bit) { return ((word ^ last) & bit) != 0; };
    auto store = [&](u32 bit) { last = (last & ~bit) | (word & bit); };
    auto anyCondition = [&] {
      return input->ConditionFlag(IInput::kConditionTamper) || input->ConditionFlag(IInput::kConditionTrouble) ||
             input->ConditionFlag(IInput::kConditionFault);
    };
    auto post = [&](u32 code) { Post(kMsgInputLine, number, code, nullptr, 0); };
    // Each of the word's four bytes has one bit per input: for group 1 and i = 2, which is input
    // 10, the masks are 0x00000004, 0x00000400, 0x00040000 and 0x04000000.
    const u32 alarm = 1u << i, tamper = 1u << (8 + i), trouble = 1u << (16 + i), fault = 1u << (24 + i);

    // Fault goes first and posts nothing; its flag must be up to date because anyCondition below
    // counts it.
    if (changed(fault)) {
      store(fault);
      input->SetConditionFlag(IInput::kConditionFault, word & fault);
    }
    if (changed(tamper)) {
      store(tamper);
      input->SetConditionFlag(IInput::kConditionTamper, word & tamper);
      if (anyCondition()) {
        post(kLineTamper);
        // A tamper also counts as an alarm. With last 0 and word 0x0100, input 0 posts kLineTamper
        // and then, through the bit set here, kLineAlarm, and last ends as 0x0101. When the word
        // returns to 0 and no other condition stands, kLineTamperCleared and kLineNormal follow.
        word |= alarm;
      } else {
        post(kLineTamperCleared);
      }
    }
    const u8* configuration = input->Configuration();
    const bool ignoresTrouble = configuration && configuration[IInput::kWiringModeOffset] == 1;
    if (changed(trouble) && !ignoresTrouble) {
      store(trouble);
      input->SetConditionFlag(IInput::kConditionTrouble, word & trouble);
      if (anyCondition()) {
        post(kLineTrouble);
        word |= alarm;
      } else {
        post(kLineTroubleCleared);
      }
    }
    if (changed(alarm)) {
      if (word & alarm) {
        store(alarm);
        post(kLineAlarm);
      } else if (!anyCondition()) {
        // Reached only with no condition left. While one stands, last keeps the alarm bit, so the
        // return to normal is still seen as a change in the first word after it clears.
        store(alarm);
        post(kLineNormal);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// Expansion chain

u8 CMcuLink::ExchangeExpansionChain(const u8* send, u8* receive, u8 length) {
  if (!chain_ || !commandLock_ || !interruptRunning_) return 0;
  HoldLock<CCountedCriticalSection> hold(*commandLock_);
  {
    HoldLock<platform::CriticalSection> guard(transferLock_);
    transfer_ = devices::SpiTransfer{length, {}, send, receive};
    pendingCode_ = kChainCode;
    ok_ = 0;
    replyEvent_.Reset();
    ++attempt_;
    awaitingReply_ = true;
  }
  sendEvent_.Set();
  // The wait grows with the length: 120 bytes give 120 / 6 + 25 = 45 ms.
  const bool came = replyEvent_.Wait(length / 6 + kShortWaitMs) == 0;
  HoldLock<platform::CriticalSection> guard(transferLock_);
  // Once this is false, a late OnSendEvent returns before it touches transfer_, and one already
  // transferring has been waited for by taking the lock. The caller's buffers are therefore out of
  // use when this method returns.
  awaitingReply_ = false;
  pendingCode_ = 0;
  return came && ok_ ? 1 : 0;
}

u8 CMcuLink::SelectExpansionChain(u8 value) {
  if (device_ == platform::Driver::kInvalidHandle) return 0;
  HoldLock<platform::CriticalSection> guard(transferLock_);
  return platform::Driver::IoControl(device_, devices::kSpiRouteChain, &value, 1, nullptr, 0, nullptr) ? 1 : 0;
}

u8 CMcuLink::PrepareExpansionExchange() {
  if (device_ == platform::Driver::kInvalidHandle) return 0;
  return platform::Driver::IoControl(device_, devices::kSpiPrepareChain, nullptr, 0, nullptr, 0, nullptr) ? 1 : 0;
}

// ---------------------------------------------------------------------------------------
// Firmware

u8 CMcuLink::LoadFirmwareFile() {
  if (!firmware_) firmware_ = std::make_unique<u8[]>(devices::kMcuImageSize + 1);
  // The first file that opens decides: if it has the wrong size, the second path is not tried.
  for (const char* path : {"\\RamDisk\\MCU.BIN", "\\Windows\\MCU.BIN"}) {
    platform::File file;
    if (!file.Open(std::string_view(path), platform::FileAccess::Read, platform::FileOpen::OpenExisting)) continue;
    // One byte more than an image tells a longer file from an exact one.
    u32 read = 0;
    u32 total = 0;
    while (total <= devices::kMcuImageSize &&
           file.Read(firmware_.get() + total, devices::kMcuImageSize + 1 - total, &read) && read > 0)
      total += read;
    return total == devices::kMcuImageSize ? 1 : 0;
  }
  return 0;
}

// Accepts an image whose code end lies in 0xC000 to 0xF000, whose sum matches and whose code area
// is blank past the code end. With a code end of 0xD000, bytes 4096 to 12287 must be 0xFF.
u8 CMcuLink::CheckImage(const u8* image) {
  const u32 codeEnd = devices::LoadBigU16(image + devices::kMcuCodeEndOffset);
  if (codeEnd < devices::kMcuCodeBase || codeEnd > devices::kMcuCodeLimit) return 0;
  if (devices::McuImageSum(image) != devices::LoadBigU16(image + devices::kMcuChecksumOffset)) return 0;
  for (u32 i = codeEnd - devices::kMcuCodeBase; i < devices::kMcuCodeBytes; ++i)
    if (image[i] != 0xFF) return 0;
  return 1;
}

// Writes the image if the identities differ or the MCU sits in its boot loader, then starts the
// application and reads the identity back; only a match of all 12 bytes gives kUpdateReflashed.
// The image must have passed CheckImage, since its code end sets the number of blocks.
u8 CMcuLink::UpdateFirmware(const u8* image) {
  const u8* imageIdentity = image + devices::kMcuIdentityOffset;
  u8 identity[devices::kMcuIdentitySize] = {};
  u8 status[2] = {};
  if (!ReadInfo(identity, 0)) return kUpdateFailed;
  u32 mcuCodeEnd = devices::LoadBigU16(identity + kIdentityCodeEnd);
  const u32 imageCodeEnd = devices::LoadBigU16(image + devices::kMcuCodeEndOffset);
  if (mcuCodeEnd < devices::kMcuCodeBase || mcuCodeEnd > devices::kMcuCodeLimit) mcuCodeEnd = imageCodeEnd;
  bool differs = std::memcmp(identity, imageIdentity, devices::kMcuIdentitySize) != 0;
  if (!ReadStatus(status)) return kUpdateFailed;
  if (status[0] & kStatusBootloader) differs = true;
  if (!differs) return kUpdateCurrent;

  if (!BootloaderControl(kBootloaderBegin, u16(imageCodeEnd))) return kUpdateFailed;
  // The longer of the two codes is covered, so that the image's 0xFF bytes overwrite what remains
  // of the old one. Ends of 0xD000 and 0xD800 give 0x1800 / 32 + 1 = 193 blocks.
  const u32 blocks = (std::max(imageCodeEnd, mcuCodeEnd) - devices::kMcuCodeBase) / devices::kMcuBlockBytes + 1;
  resetEvent_.Reset();
  if (!WriteFirmwareBlock(0, image)) return kUpdateFailed;
  u32 written = 1;
  if (WaitReadyAfterReply() && ReadStatus(status) && status[0] == kStatusInBootloader) {
    u32 failures = 0;
    for (u32 k = 1; k < blocks;) {
      if (WriteFirmwareBlock(u16(k * devices::kMcuBlockBytes), image)) {
        ++written;
        ++k;
        continue;
      }
      if (++failures > kMaxBlockFailures) {
        ++k;  // the turn is used up: the count check below fails
        continue;
      }
      // A failed block sends its 16-block page again from the start. At k = 37 first is 32,
      // written drops by 5 and the loop resumes at 32. Until the failures are used up written
      // equals k, so only a complete run ends with written equal to blocks.
      const u32 first = k / devices::kMcuPageBlocks * devices::kMcuPageBlocks;
      written -= k - first;
      k = first;
    }
  } else {
    written = 0;
  }
  if (written != blocks) return kUpdateFailed;
  if (!BootloaderControl(kBootloaderRun, devices::LoadBigU16(image + devices::kMcuChecksumOffset)))
    return kUpdateFailed;
  if (!WaitReadyAfterReply() || !ReadStatus(status) || status[0] != kStatusRunning) return kUpdateFailed;
  if (!ReadInfo(identity, 0)) return kUpdateFailed;
  return std::memcmp(identity, imageIdentity, devices::kMcuIdentitySize) == 0 ? kUpdateReflashed : kUpdateFailed;
}

// ---------------------------------------------------------------------------------------
// Private: start-up

u8 CMcuLink::Start() {
  // An MCU that is not ready does not end start-up yet: StartThreads still runs, because the chain
  // needs the interrupt thread, and present_ is looked at only after it.
  if (!WaitReady()) present_ = 0;
  if (!StartThreads() || !present_) return 0;
  updateResult_ = RunFirmwareCheck();
  platform::DebugPrintf("CMcuLink::Start update result %u\r\n", unsigned(updateResult_.load()));
  // A failed update ends the start only if the MCU reports its boot loader; with the application
  // still running, or with no image at hand, the link carries on.
  if (updateResult_ == kUpdateFailed && IsInBootloader()) return 0;
  SetDefaultReaderConfig(true);
  return 1;
}

bool CMcuLink::StartThreads() {
  for (platform::Event* event : {&dispatchEvent_, &interruptEvent_, &sendEvent_, &replyEvent_, &resetEvent_}) {
    *event = platform::Event::Create(false, false);
    if (!event->IsValid()) return false;
  }
  interruptEventId_ = platform::RegisterEventId(interruptEvent_);
  const devices::SpiIrqEvent irq{0, interruptEventId_};
  if (!platform::Driver::IoControl(device_, devices::kSpiSetIrqEvent, &irq, sizeof irq, nullptr, 0, nullptr))
    return false;
  threadStarted_ = platform::Event::Create(false, false);
  if (!threadStarted_.IsValid()) return false;
  if (!StartThread(interruptThread_, &CMcuLink::InterruptThread, "McuIrq", interruptRunning_)) return false;
  interruptThread_.SetPriority(platform::Thread::kPriorityTimeCritical);
  return StartThread(dispatchThread_, &CMcuLink::DispatchThread, "McuDispatch", dispatchRunning_);
}

bool CMcuLink::StartThread(platform::Thread& thread, void (CMcuLink::*body)(), const char* name,
                           std::atomic<bool>& running) {
  if (!thread.Create([this, body] { (this->*body)(); }, name)) return false;
  thread.Release();
  // The wait lasts at most 20 * 100 = 2000 ms and its result is not used: the thread sets its
  // running flag before the event, and that flag decides.
  threadStarted_.Wait(kThreadStartChecks * kThreadStartStepMs);
  return running.load();
}

u8 CMcuLink::RunFirmwareCheck() {
  if (!LoadFirmwareFile() || !CheckImage(firmware_.get())) {
    firmware_.reset();
    return kUpdateNoImage;
  }
  u8 result = kUpdateFailed;
  for (u32 i = 0; i < kUpdateAttempts && result == kUpdateFailed; ++i) result = UpdateFirmware(firmware_.get());
  firmware_.reset();
  // A command that failed inside an update that then ended well was sent again there: the
  // controller's check must not take it for a failed link and drop the MCU.
  if (result != kUpdateFailed) failed_ = 0;
  return result;
}

// After a boot-loader step: the reply event is spent, so this is a 25 ms pause, then the
// ready wait.
bool CMcuLink::WaitReadyAfterReply() {
  replyEvent_.Wait(kShortWaitMs);
  return WaitReady();
}

// ---------------------------------------------------------------------------------------
// Private: one command

u8 CMcuLink::Command(u8 code, const u8* request, u8 requestLength, u8* reply, u8 replyLength, u32 waitMs,
                     bool evenIfAbsent) {
  if ((!present_ && !evenIfAbsent) || !commandLock_ || !interruptRunning_) return 0;
  HoldLock<CCountedCriticalSection> hold(*commandLock_);
  std::memset(sendArea_, 0, sizeof sendArea_);
  sendArea_[0] = code;
  if (requestLength) std::memcpy(sendArea_ + 1, request, requestLength);
  {
    HoldLock<platform::CriticalSection> guard(transferLock_);
    transfer_ = devices::SpiTransfer{u8(1 + requestLength), {}, sendArea_, nullptr};
    replyBuffer_ = reply ? reply : replyArea_;
    replyLength_ = replyLength;
    pendingCode_ = code;
  }
  const u8 result = Execute(waitMs);
  HoldLock<platform::CriticalSection> guard(transferLock_);
  // With no pending code OnInterrupt leaves the reply buffer alone, which belongs to the caller
  // and may be gone after the return.
  pendingCode_ = 0;
  return result;
}

// Called with the command lock held. A reply that comes after its attempt gave up is never
// taken for the next attempt's.
u8 CMcuLink::Execute(u32 waitMs) {
  for (u32 attempt = 0; attempt < kAttempts; ++attempt) {
    {
      HoldLock<platform::CriticalSection> guard(transferLock_);
      ok_ = 0;
      // An answer that came just after the previous wait ran out may have left this event set, and
      // would end the new wait at once. The flag and the new attempt number must be in place
      // before sendEvent_ is set, since OnSendEvent relies on both.
      replyEvent_.Reset();
      ++attempt_;
      awaitingReply_ = true;
    }
    if (!AwaitOwedReply(waitMs)) {
      HoldLock<platform::CriticalSection> guard(transferLock_);
      awaitingReply_ = false;
      break;
    }
    sendEvent_.Set();
    const bool came = replyEvent_.Wait(waitMs) == 0;
    {
      HoldLock<platform::CriticalSection> guard(transferLock_);
      awaitingReply_ = false;
      if (came && ok_) return 1;
    }
    // Another attempt is made only when the MCU reads ready again. Three attempts at 75 ms make
    // 225 ms of reply waits at most, with the waits for owed replies on top.
    if (stop_ || !WaitReady()) break;
  }
  failed_ = 1;
  return 0;
}

// An MCU still busy with a request whose attempt gave up answers it after the next request,
// with the same code when the next is the same command: nothing is sent until it has
// answered or reads idle. The interrupt thread takes that answer, if it comes, and drops it.
bool CMcuLink::AwaitOwedReply(u32 waitMs) {
  const u32 start = platform::TickCount();
  for (;;) {
    {
      HoldLock<platform::CriticalSection> guard(transferLock_);
      if (!replyOwed_) return true;
    }
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
    // is 32.
    if (stop_ || platform::TickCount() - start >= waitMs) break;
    platform::Sleep(1);
    HoldLock<platform::CriticalSection> guard(transferLock_);
    ReadStatusLocked();
  }
  return false;
}

bool CMcuLink::TransferLocked(const u8* send, u8* receive, u8 length) {
  devices::SpiTransfer block{length, {}, send, receive};
  return platform::Driver::IoControl(device_, devices::kSpiTransfer, &block, sizeof block, nullptr, 0, nullptr);
}

// Needs transferLock_ held. One zero byte goes out, and the byte that comes back is 0 for no
// answer yet, a command code for a reply, or a ready status, whose event byte is fetched at once
// and merged. A failed transfer also returns 0.
u8 CMcuLink::ReadStatusLocked() {
  const u8 zero = 0;
  u8 status = 0;
  if (!TransferLocked(&zero, &status, 1)) return 0;
  if (status != 0) replyOwed_ = false;  // a reply's code, or idle
  if (status >= kReadyStatus) {
    u8 bits = 0;
    if (TransferLocked(&zero, &bits, 1)) MergeEventByte(bits);
  }
  return status;
}

// Puts new events in the low byte of eventState_, except those whose bit is being handled, which
// are dropped and counted. State 0x0100 with bits 0x03 becomes 0x0102 and drops one. A failed
// exchange reloads state, so both values are worked out again.
void CMcuLink::MergeEventByte(u8 bits) {
  bits &= 0x7F;
  u16 state = eventState_.load();
  u16 next;
  u8 dropped;
  do {
    dropped = u8(bits & Handled(state));
    next = u16(state | (bits & ~Handled(state) & 0xFF));
  } while (!eventState_.compare_exchange_weak(state, next));
  if (dropped) droppedBits_ += u32(__builtin_popcount(dropped));
  // ResetMcu waits for this, and the dispatch thread may be held up in a command that the
  // restart cut off: whoever reads the restart tells it at once.
  if (bits & kMcuEventRestarted) resetEvent_.Set();
  if (bits & ~dropped) dispatchEvent_.Set();
}

// ---------------------------------------------------------------------------------------
// Private: the interrupt thread

void CMcuLink::InterruptThread() {
  interruptRunning_ = true;
  threadStarted_.Set();
  platform::Event events[2] = {interruptEvent_, sendEvent_};
  while (!stop_) {
    const u32 woken = platform::WaitForAny(events, 2, platform::kInfinite);
    if (stop_) break;
    if (woken == 0)
      OnInterrupt();
    else if (woken == 1)
      OnSendEvent();
    // The count is subtracted, not zeroed, so bits that other threads drop meanwhile stay for the
    // next report. There is no timer: a report waits for a wake-up at least 1000 ms after the last
    // one.
    if (const u32 dropped = droppedBits_.load(); dropped && platform::TickCount() - lastDropReport_ >= kDropReportMs) {
      droppedBits_ -= dropped;
      lastDropReport_ = platform::TickCount();
      platform::DebugPrintf("CMcuLink: %u event bits dropped while handled\r\n", dropped);
    }
  }
  interruptRunning_ = false;
}

void CMcuLink::OnSendEvent() {
  HoldLock<platform::CriticalSection> guard(transferLock_);
  if (!awaitingReply_) return;  // the attempt gave up before its request went out
  // A chain exchange is over when the transfer returns, so this thread sets the reply event
  // itself. The lock held throughout keeps an MCU status read from going out while the bus is
  // routed to the chain.
  if (pendingCode_ == kChainCode) {
    u8 route = 1;
    platform::Driver::IoControl(device_, devices::kSpiRouteChain, &route, 1, nullptr, 0, nullptr);
    ok_ =
        platform::Driver::IoControl(device_, devices::kSpiTransfer, &transfer_, sizeof transfer_, nullptr, 0, nullptr);
    route = 0;
    platform::Driver::IoControl(device_, devices::kSpiRouteChain, &route, 1, nullptr, 0, nullptr);
    awaitingReply_ = false;
    replyEvent_.Set();
    return;
  }
  u8 scratch[kAreaBytes];
  // For an MCU request ok_ only says that the bytes went out; the reply is judged in OnInterrupt.
  // What comes in during the send is discarded. A failed send sets the event at once, so that
  // Execute need not sit out its wait.
  ok_ = TransferLocked(transfer_.send, scratch, transfer_.length);
  sentAttempt_ = attempt_;
  replyOwed_ = ok_ != 0;
  if (!ok_) {
    awaitingReply_ = false;
    replyEvent_.Set();
  }
}

void CMcuLink::OnInterrupt() {
  HoldLock<platform::CriticalSection> guard(transferLock_);
  u8 status = ReadStatusLocked();
  if (status >= kReadyStatus) return;
  const u8 code = pendingCode_;
  // Answers nobody waits for end here. sentAttempt_ differs from attempt_ while a new attempt is
  // open but its request has not gone out: the answer then belongs to an earlier one, even if the
  // code is the same.
  if (code == 0 || code == kChainCode || !awaitingReply_ || sentAttempt_ != attempt_) return;
  ok_ = 0;
  for (u32 i = 0; status == 0 && i < kZeroStatusRereads; ++i) status = ReadStatusLocked();
  if (status == code) {
    ok_ = 1;
    if (replyLength_) {
      // A reply is read with at least two bytes: a single zero byte is a status read.
      static const u8 zeros[kAreaBytes] = {};
      u8 reply[kAreaBytes] = {};
      const u8 length = std::max<u8>(replyLength_, 2);
      if (TransferLocked(zeros, reply, length))
        std::memcpy(replyBuffer_, reply, replyLength_);
      else
        ok_ = 0;
    }
  }
  awaitingReply_ = false;
  replyEvent_.Set();
}

// ---------------------------------------------------------------------------------------
// Private: the dispatch thread

// The reader ports, then the input groups, then the restart. While the MCU runs its boot
// loader only the restart is taken; the other bits stay pending for the application.
void CMcuLink::DispatchThread() {
  dispatchRunning_ = true;
  threadStarted_.Set();
  while (!stop_) {
    dispatchEvent_.Wait(platform::kInfinite);
    if (stop_) break;
    const u8 taken = inBootloader_ ? u8(kMcuEventRestarted) : u8(0x7F);
    u16 state = eventState_.load();
    // Moves the taken bits from the low byte to the high byte in one step: 0x0005 becomes 0x0500
    // while the application runs. In the boot loader, bits other than the restart stay in the low
    // byte, where ReadStatus finds them later.
    while (!eventState_.compare_exchange_weak(
        state, u16((Pending(state) & taken) << 8 | (Pending(state) & ~taken & 0xFF)))) {
    }
    const u8 bits = u8(Pending(state) & taken);
    for (u8 port = 0; port < kReaderPorts && !stop_; ++port) {
      const u8 bit = u8(kMcuEventReaderPort0 << port);
      if (!(bits & bit)) continue;
      // The work lock is taken and released before DispatchRead takes the command lock, so this
      // thread does not hold one while it waits for the other.
      const u8 length = ReplyLengthUnderWorkLock(port);
      if (!stop_) DispatchRead(bit, length);
    }
    for (u8 group = 0; group < 2 && !stop_; ++group) {
      const u8 bit = u8(kMcuEventInputGroup0 << group);
      if (bits & bit) DispatchRead(bit, 0);
    }
    if ((bits & kMcuEventRestarted) && !stop_) {
      if (!resetNotified_ && Post(kMsgMcuRestarted, 0, 0, nullptr, 0)) resetNotified_ = 1;
    }
    eventState_.fetch_and(0x00FF);
  }
  dispatchRunning_ = false;
}

// Under the command lock, so that a boot-loader begin cannot come between the look at the
// flag and the read, which the boot loader would leave unanswered.
void CMcuLink::DispatchRead(u8 bit, u8 length) {
  HoldLock<CCountedCriticalSection> hold(*commandLock_);
  if (inBootloader_) {
    HoldBack(bit);
    return;
  }
  // For reader ports the bit position is the port number, 0x04 being port 2, which relies on port
  // 0 having bit 0.
  if (bit & kMcuEventInputGroup0)
    ReadInputs(0);
  else if (bit & kMcuEventInputGroup1)
    ReadInputs(1);
  else
    ReadReaderData(u8(__builtin_ctz(bit)), length);
  // Released as soon as the read is over, whether it succeeded or not, so that a new event of this
  // port or group is accepted while others are still being handled.
  eventState_.fetch_and(u16(~(u16(bit) << 8)));
}

void CMcuLink::HoldBack(u8 bit) {
  // Moves the bit back from handled to pending in one exchange: bit 0x02 turns 0x0200 into 0x0002.
  // The dispatch event is left alone; ReadStatus sets it when the application runs again.
  u16 state = eventState_.load();
  while (!eventState_.compare_exchange_weak(state, u16((state | bit) & ~(u16(bit) << 8)))) {
  }
}

// The reader objects belong to the controller: they are read under its work lock, which
// this thread waits for in steps so that Close is never held up.
u8 CMcuLink::ReplyLengthUnderWorkLock(u8 port) {
  CController* controller = g_Controller;
  if (!controller) return kNoReaderReply;
  while (!controller->TryLockWork(kWorkLockStepMs))
    if (stop_) return 0;
  const u8 length = ReaderReplyLength(port);
  controller->UnlockWork();
  return length;
}

// Works out how many bytes to fetch for a port's card data. For kinds 1 and 2, 26 bits give 1 + 34
// / 8 = 5; for kinds 3 to 6, 16 digits give 1 + 20 / 2 = 11. Other kinds take 7, a port without
// configured drivers 6, and kAreaBytes is the upper bound.
u8 CMcuLink::ReaderReplyLength(u8 port) {
  CController* controller = g_Controller;
  ICardReader* reader = controller && port < kReaderPorts ? controller->Reader(port) : nullptr;
  ICardDrivers* drivers = reader && reader->IsInUse() ? reader->CardDrivers() : nullptr;
  if (!drivers || !drivers->IsPortConfigured()) return kNoReaderReply;
  u32 length = 7;
  switch (drivers->GetFirstSlotKind()) {
    case 1:
    case 2:
      length = 1 + (drivers->GetMaxBits() + 1 + 7) / 8;
      break;
    case 3:
    case 4:
    case 5:
    case 6:
      length = 1 + (drivers->GetMaxDigits() + 3 + 1) / 2;
      break;
    default:
      break;
  }
  return u8(std::min<u32>(length, kAreaBytes));
}

// The result matters to the restart notice, which is marked as given only after a successful post.
// data may be null, and size is then taken as 0.
bool CMcuLink::Post(u16 code, u16 index, u32 a, const u8* data, u32 size) {
  CController* controller = g_Controller;
  if (!controller) {
    const u32 dropped = ++droppedMessages_;
    platform::DebugPrintf("CMcuLink: no controller, message %u dropped (%u)\r\n", unsigned(code), dropped);
    return false;
  }
  return controller->PostControllerMessage(code, index, a, 0, std::span<const u8>(data, data ? size : 0));
}
