/*
 * Simulates a microcontroller behind a byte-oriented bus, with its flash, registers and start mode
 * kept in files. Transfer takes a command, a one-byte status read or a reply read. A command is
 * applied at once or after a delay, and its answer waits in a single slot until a status read
 * reports its code and a longer read fetches its bytes. Events such as queued reader frames and
 * changed inputs are reported only while that slot is empty. One worker thread ends delays and
 * restarts and repeats the interrupt; it shares the state with the callers under mutex_.
 */
#include "board/SimMcu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "board/McuImage.h"
#include "platform/EventIds.h"
#include "platform/HostFile.h"
#include "platform/LittleEndian.h"
#include "platform/Time.h"

namespace board {

namespace fs = std::filesystem;

namespace {

constexpr u8 kIdleStatus = 0xC0;
constexpr u8 kBitsInputGroups = 0x30;
constexpr u8 kBitRestarted = 0x40;

// The request bytes each code needs after the code byte.
int RequestLength(u8 code) {
  switch (code) {
    case 1:
    case 2:
    case 10:
    case 11:
    case 12:
    case 13:
    case 21:
    case 22:
      return 0;
    case 3:
      return 2;
    case 4:
      return 3;
    case 5:
      return 2 + 32;
    case 6:
      return 1;
    case 7:
      return 20;
    case 8:
      return 4;
    case 9:
      return 6;
    case 18:
      return 4;
    case 19:
      return 4;
    case 20:
      return 6;
    default:
      return -1;
  }
}

// The two bytes of the channel mask are swapped: channel 0 is 0x100, channel 7 is 0x8000, channel
// 8 is 0x1 and channel 15 is 0x80.
u32 OutputBit(u8 channel) { return channel < 8 ? 1u << (8 + channel) : 1u << (channel - 8); }

const char* ModeFileText(SimMcu::Mode mode) {
  return mode == SimMcu::Mode::Bootloader ? "bootloader\n" : "application\n";
}

}  // namespace

SimMcu::SimMcu(fs::path folder, bool fitted, std::shared_ptr<BoardConditions> conditions)
    : folder_(std::move(folder)),
      conditions_(std::move(conditions)),
      fitted_(fitted),
      flash_(kMcuFlashBytes, 0xFF) {
  std::lock_guard lock(mutex_);
  LoadLocked();
  // Started only after the members and the saved state are in place, as the worker reads them as
  // soon as the lock is free.
  worker_ = std::thread([this] { Worker(); });
}

SimMcu::~SimMcu() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so the worker can't miss it between its test and its wait. The lock is
    // then freed, because the worker needs it to leave the wait before join can return.
    stop_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void SimMcu::SetInterruptEvent(u32 eventId) {
  std::lock_guard lock(mutex_);
  irqEvent_ = eventId;
  // Forgets that the waiting events were signalled, so the new event is raised for them at once.
  eventsHeld_ = false;
  CheckInterruptLocked();
}

bool SimMcu::Transfer(const u8* send, u8* receive, u32 length) {
  std::lock_guard lock(mutex_);
  if (transferFailure_) return false;
  std::memset(receive, 0, length);
  // A zero first byte means a read, so 0 can't be a command code, and length must be at least 1.
  // The buffer was cleared first: a read with nothing to give returns zeros.
  if (send[0] != 0) {
    CommandLocked(send, length);
  } else if (length == 1) {
    receive[0] = StatusReadLocked();
  } else {
    ReplyReadLocked(receive, length);
  }
  CheckInterruptLocked();
  return true;
}

// Drops the reply, a running command, the reader queues, channels and input settings; registers,
// flash and bits_ stay. The restart ends in the worker once the reset time is over, and until then
// commands are logged but ignored.
void SimMcu::Restart(bool atBoot) {
  std::lock_guard lock(mutex_);
  ++restarts_;
  mode_ = Mode::Resetting;
  slot_ = Slot::None;
  reply_.clear();
  armed_ = false;
  zeroReads_ = 0;
  for (auto& queue : queues_) queue.clear();
  channels_ = {};
  history_.Push("restart");
  inputSettings_ = {};
  readerBlock_ = {};
  // The high four bits switch the reader ports on, 0x10 for port 0 up to 0x80 for port 3, so 0xF0
  // lets QueueFrame feed all four.
  readerBlock_[0] = 0xF0;
  restartAtBoot_ = atBoot;
  resetUntil_ = platform::WaitDeadline(resetTimeMs_);
  eventsHeld_ = false;
  wake_.notify_all();
}

// ---------------------------------------------------------------------------------------
// Backend

std::string SimMcu::QueueFrame(u8 port, const std::vector<u8>& frame) {
  // An empty text means the frame was queued. A port above 3 wraps, so 5 is port 1; a short frame
  // is padded with zeros and a long one cut to kFrameBytes.
  std::lock_guard lock(mutex_);
  // A dead MCU takes nothing in: the reader's bytes are lost on the wire.
  if (dead_ || !fitted_) return "dead";
  if (conditions_->Get().readerStatus[port & 3] == kReaderAbsent) return "absent";
  if (!(readerBlock_[0] & (0x10 << (port & 3)))) return "unpowered";
  auto& queue = queues_[port & 3];
  if (queue.size() >= kQueueFrames) return "full";
  std::array<u8, kFrameBytes> bytes{};
  std::copy_n(frame.begin(), std::min<size_t>(frame.size(), kFrameBytes), bytes.begin());
  queue.push_back(bytes);
  CheckInterruptLocked();
  return "";
}

void SimMcu::SetInputWord(u8 group, u32 word) {
  std::lock_guard lock(mutex_);
  bool changed = false;
  conditions_->Change([&](ConditionValues& v) {
    changed = v.inputWords[group & 1] != word;
    v.inputWords[group & 1] = word;
  });
  // Only a real change reports: 0x10 for group 0, 0x20 for group 1. Codes 21 and 22 clear the bit
  // when the word is read.
  if (changed) bits_ |= u8(0x10 << (group & 1));
  CheckInterruptLocked();
}

u32 SimMcu::InputWord(u8 group) const { return conditions_->Get().inputWords[group & 1]; }

void SimMcu::SetReaderStatus(u8 port, u32 word) {
  conditions_->Change([&](ConditionValues& v) { v.readerStatus[port & 3] = word; });
}

void SimMcu::SetDead(bool dead) {
  std::lock_guard lock(mutex_);
  dead_ = dead;
  if (!dead && mode_ == Mode::Dead) mode_ = storedMode_;
  CheckInterruptLocked();
}

void SimMcu::SetKnob(u8 code, const Knob& knob) {
  std::lock_guard lock(mutex_);
  knobs_[code] = knob;
}

void SimMcu::RefuseBlock(u16 offset, u32 times) {
  std::lock_guard lock(mutex_);
  refusedBlocks_[offset] = times;
}

void SimMcu::SetRunRefused(bool refused) {
  std::lock_guard lock(mutex_);
  runRefused_ = refused;
}

void SimMcu::SetTransferFailure(bool failing) {
  std::lock_guard lock(mutex_);
  transferFailure_ = failing;
}

void SimMcu::SetIrqRepeatMs(u32 ms) {
  std::lock_guard lock(mutex_);
  irqRepeatMs_ = ms;
  wake_.notify_all();
}

void SimMcu::SetReplyDelayMs(u32 ms) {
  std::lock_guard lock(mutex_);
  replyDelayMs_ = ms;
}

void SimMcu::SetFlash(const std::vector<u8>& image) {
  std::lock_guard lock(mutex_);
  std::fill(flash_.begin(), flash_.end(), 0xFF);
  std::copy_n(image.begin(), std::min(image.size(), flash_.size()), flash_.begin());
  SaveFlashLocked(0, u32(flash_.size()));
}

void SimMcu::SetStoredMode(Mode mode) {
  std::lock_guard lock(mutex_);
  storedMode_ = mode;
  SaveModeLocked();
}

SimMcu::Mode SimMcu::CurrentMode() const {
  std::lock_guard lock(mutex_);
  return (dead_ || !fitted_) ? Mode::Dead : mode_;
}

std::vector<SimMcu::LoggedCommand> SimMcu::CommandLog() const {
  std::lock_guard lock(mutex_);
  return log_.Entries();
}

void SimMcu::ClearLog() {
  std::lock_guard lock(mutex_);
  log_.Clear();
}

std::array<u8, 20> SimMcu::ReaderBlock() const {
  std::lock_guard lock(mutex_);
  return readerBlock_;
}

std::array<SimMcu::Channel, SimMcu::kChannels> SimMcu::Channels() const {
  std::lock_guard lock(mutex_);
  return channels_;
}

std::vector<std::string> SimMcu::ChannelHistory() const {
  std::lock_guard lock(mutex_);
  return history_.Entries();
}

std::array<std::array<u8, 6>, 16> SimMcu::InputSettings() const {
  std::lock_guard lock(mutex_);
  return inputSettings_;
}

std::array<u8, 16> SimMcu::Registers() const {
  std::lock_guard lock(mutex_);
  return registers_;
}

std::vector<u8> SimMcu::Flash() const {
  std::lock_guard lock(mutex_);
  return flash_;
}

size_t SimMcu::QueuedFrames(u8 port) const {
  std::lock_guard lock(mutex_);
  return queues_[port & 3].size();
}

u8 SimMcu::EventBits() const {
  std::lock_guard lock(mutex_);
  return EventBitsLocked();
}

u32 SimMcu::Restarts() const {
  std::lock_guard lock(mutex_);
  return restarts_;
}

std::map<u8, SimMcu::Knob> SimMcu::Knobs() const {
  std::lock_guard lock(mutex_);
  return knobs_;
}

std::map<u16, u32> SimMcu::RefusedBlocks() const {
  std::lock_guard lock(mutex_);
  return refusedBlocks_;
}

bool SimMcu::RunRefused() const {
  std::lock_guard lock(mutex_);
  return runRefused_;
}

bool SimMcu::TransferFailure() const {
  std::lock_guard lock(mutex_);
  return transferFailure_;
}

u32 SimMcu::IrqRepeatMs() const {
  std::lock_guard lock(mutex_);
  return irqRepeatMs_;
}

u32 SimMcu::ReplyDelayMs() const {
  std::lock_guard lock(mutex_);
  return replyDelayMs_;
}

// ---------------------------------------------------------------------------------------
// The MCU's rules

u8 SimMcu::StatusReadLocked() {
  // An idle MCU answers two status reads: 0xC0 first, then the event bits. A frame at port 1 and a
  // change in input group 0 give 0x02 + 0x10 = 0x12. Bit 7 is masked off, so the second byte can't
  // be taken for 0xC0.
  if (armed_) {
    armed_ = false;
    const u8 bits = EventBitsLocked() & 0x7F;
    // Reading reports the restart once; the other bits outlast the read and go when their frames
    // or input word are fetched.
    bits_ &= u8(~kBitRestarted);
    return bits;
  }
  if (dead_ || !fitted_ || mode_ == Mode::Resetting || slot_ == Slot::Busy) return 0x00;
  if (slot_ == Slot::Ready) {
    if (zeroReads_ > 0) {
      --zeroReads_;
      return 0x00;
    }
    // With no bytes to fetch, the slot is free as soon as the code is reported.
    slot_ = reply_.empty() ? Slot::None : Slot::Reported;
    return slotCode_;
  }
  // A reply that was reported but not fetched is given up when the next status read comes.
  slot_ = Slot::None;
  reply_.clear();
  armed_ = true;
  return kIdleStatus;
}

void SimMcu::ReplyReadLocked(u8* receive, u32 length) {
  armed_ = false;
  // Bytes come only after a status read reported the code. A shorter reply leaves the rest of the
  // buffer zero, and a longer one loses its tail.
  if (slot_ != Slot::Reported) return;
  std::copy_n(reply_.begin(), std::min<size_t>(reply_.size(), length), receive);
  slot_ = Slot::None;
  reply_.clear();
}

void SimMcu::CommandLocked(const u8* send, u32 length) {
  Pending command{send[0], std::vector<u8>(send + 1, send + length)};
  log_.Push(LoggedCommand{command.code, command.request});
  if (dead_ || !fitted_ || mode_ == Mode::Resetting) return;
  // An overdue command can't be replaced. Any other busy command is dropped by a new one, and
  // since its work is done only at the end of its delay, it then has no effect.
  if (slot_ == Slot::Busy && busyOverdue_) return;
  armed_ = false;
  slot_ = Slot::None;
  reply_.clear();
  Knob& knob = knobs_[command.code];
  if (knob.silent > 0) {
    --knob.silent;
    return;
  }
  // A refused command stays unanswered, so its sender sees the same silence as from the silent
  // knob.
  if (!Allowed(command.code, u32(command.request.size()))) return;
  u32 delay = replyDelayMs_;
  if (knob.late > 0) {
    --knob.late;
    delay += knob.lateMs;
  }
  // The delays add up: a general delay of 5 ms, a late one of 100 and an overdue one of 1000 give
  // 1105 ms.
  busyOverdue_ = knob.overdue > 0;
  if (busyOverdue_) {
    --knob.overdue;
    delay += knob.overdueMs;
  }
  if (delay == 0) {
    BecomeReadyLocked(command);
    return;
  }
  slot_ = Slot::Busy;
  busy_ = command;
  busyUntil_ = platform::WaitDeadline(delay);
  wake_.notify_all();
}

bool SimMcu::Allowed(u8 code, u32 requestLength) const {
  const int needed = RequestLength(code);
  if (needed < 0 || requestLength < u32(needed)) return false;
  // The boot loader serves codes 1 to 5; the application serves every known code but 5, the flash
  // write, so the bus can write flash blocks only in the boot loader.
  if (mode_ == Mode::Bootloader) return code >= 1 && code <= 5;
  return code != 5;
}

void SimMcu::BecomeReadyLocked(const Pending& command) {
  bool answer = true, wrong = false;
  // The command takes effect here, before the wrong knob is looked at: a reply forced wrong
  // doesn't undo it.
  std::vector<u8> reply = ApplyLocked(command, &answer, &wrong);
  if (!answer) {
    slot_ = Slot::None;
    return;
  }
  Knob& knob = knobs_[command.code];
  if (knob.wrong > 0) {
    --knob.wrong;
    wrong = true;
  }
  zeroReads_ = 0;
  if (knob.zeros > 0) {
    --knob.zeros;
    zeroReads_ = knob.zeroReads;
  }
  slot_ = Slot::Ready;
  slotCode_ = wrong ? kWrongCode : command.code;
  reply_ = std::move(reply);
  InterruptLocked();
}

std::vector<u8> SimMcu::ApplyLocked(const Pending& command, bool* answer, bool* wrong) {
  const std::vector<u8>& r = command.request;
  switch (command.code) {
    case 1:
      return std::vector<u8>(flash_.begin() + kMcuIdentityAt, flash_.begin() + kMcuIdentityAt + kMcuIdentityBytes);
    case 2:
      return {u8(mode_ == Mode::Bootloader ? 'H' : 'D'), 0};
    case 3:
      // Bit 7 of the first byte asks for a write and the low four bits pick the register: 0x85
      // writes register 5, 0x05 reads it. Both return the value now held.
      if (r[0] & 0x80) {
        registers_[r[0] & 0x0F] = r[1];
        SaveRegistersLocked();
      }
      return {registers_[r[0] & 0x0F]};
    case 4:
      if (r[0] == 0) {
        mode_ = storedMode_ = Mode::Bootloader;
        std::fill_n(flash_.begin(), kMcuCodeAreaBytes, 0xFF);
        SaveFlashLocked(0, kMcuCodeAreaBytes);
        SaveModeLocked();
      } else if (r[0] == 9 && !runRefused_) {
        const u16 sum = u16(r[1] << 8 | r[2]);
        // The application starts only if the sum of the code area, the sum in the request and the
        // one stored in flash agree. The reply is the same empty one if they don't, so code 2 has
        // to tell the mode.
        if (McuCodeChecksum(flash_.data()) == sum && McuLoadBig16(&flash_[kMcuChecksumAt]) == sum) {
          mode_ = storedMode_ = Mode::Application;
          SaveModeLocked();
          // The application starts as after a restart: it reports its input groups.
          bits_ |= kBitsInputGroups;
        }
      }
      return {};
    case 5: {
      const u32 offset = u32(r[0] << 8 | r[1]);
      // The offset comes high byte first: 0x01, 0x20 is 0x120. A misaligned block or one past the
      // end gets no answer, while a refused block is answered with the wrong code.
      if (offset % kMcuFlashBlockBytes != 0 || offset > kMcuFlashBytes - kMcuFlashBlockBytes) {
        *answer = false;
        return {};
      }
      if (auto refused = refusedBlocks_.find(u16(offset)); refused != refusedBlocks_.end() && refused->second > 0) {
        --refused->second;
        *wrong = true;
        return {};
      }
      std::copy_n(r.begin() + 2, kMcuFlashBlockBytes, flash_.begin() + offset);
      SaveFlashLocked(offset, kMcuFlashBlockBytes);
      return {};
    }
    case 6:
      if (r[0] >= 4 && r[0] <= 7) {
        const u8 port = r[0] - 4;
        const u32 status = conditions_->Get().readerStatus[port];
        // The status comes as a frame in the port's queue: 0x0102 gives 13, 2, 1 and zeros. An
        // absent reader or a full queue adds nothing, though the command is still answered.
        if (status != kReaderAbsent && queues_[port].size() < kQueueFrames)
          queues_[port].push_back({13, u8(status), u8(status >> 8)});
      }
      return {};
    case 7:
      std::copy_n(r.begin(), readerBlock_.size(), readerBlock_.begin());
      return {};
    case 8: {
      const u32 mask = platform::LoadU32(r.data());
      for (u8 k = 0; k < kChannels; ++k) {
        channels_[k].first = mask & OutputBit(k);
        channels_[k].second = mask & (OutputBit(k) << 16);
      }
      history_.Push("flags " + std::to_string(mask));
      return {};
    }
    case 9:
      if (r[0] < 16) {
        std::copy_n(r.begin(), 6, inputSettings_[r[0]].begin());
        // Input 3 marks group 0 and input 10 group 1, so new settings make the group's word be
        // reported again.
        bits_ |= u8(0x10 << (r[0] / 8));
      }
      return {};
    case 10:
    case 11:
    case 12:
    case 13: {
      auto& queue = queues_[command.code - 10];
      std::vector<u8> frame(kFrameBytes, 0);
      if (queue.empty()) {
        frame[0] = 0xFF;
      } else {
        std::copy(queue.front().begin(), queue.front().end(), frame.begin());
        queue.pop_front();
      }
      return frame;
    }
    case 18: {
      const u32 mask = platform::LoadU32(r.data());
      for (u8 k = 0; k < kChannels; ++k) {
        if (!(mask & OutputBit(k))) continue;
        channels_[k].state = ChannelState::Off;
        history_.Push(std::to_string(k) + " " + ChannelText(k));
      }
      return {};
    }
    case 19:
    case 20: {
      Channel& channel = channels_[r[0] & 15];
      channel.state = command.code == 19 ? ChannelState::On : ChannelState::Pattern;
      // Cleared first, so a shorter list leaves none of an earlier pattern's values: code 19
      // brings three, code 20 five.
      channel.values = {};
      std::copy(r.begin() + 1, r.begin() + (command.code == 19 ? 4 : 6), channel.values.begin());
      history_.Push(std::to_string(r[0] & 15) + " " + ChannelText(r[0] & 15));
      return {};
    }
    case 21:
    case 22: {
      const u8 group = command.code - 21;
      bits_ &= u8(~(0x10 << group));
      std::vector<u8> word(4);
      platform::StoreU32(word.data(), conditions_->Get().inputWords[group]);
      return word;
    }
    default:
      *answer = false;
      return {};
  }
}

void SimMcu::FinishRestartLocked() {
  mode_ = storedMode_;
  bits_ |= kBitsInputGroups;
  if (!restartAtBoot_) bits_ |= kBitRestarted;
  InterruptLocked();
}

// The boot loader serves no reader port and no input: it reports only its restart, and the
// application's events wait for the application.
u8 SimMcu::EventBitsLocked() const {
  if (mode_ == Mode::Bootloader) return bits_ & kBitRestarted;
  u8 bits = bits_;
  for (u8 p = 0; p < 4; ++p)
    if (!queues_[p].empty()) bits |= u8(1 << p);
  return bits;
}

bool SimMcu::EventsHoldLocked() const {
  // An answer in the slot holds events back, so they are raised anew when it has been taken.
  return !dead_ && fitted_ && mode_ != Mode::Resetting && slot_ == Slot::None && EventBitsLocked() != 0;
}

void SimMcu::CheckInterruptLocked() {
  // The interrupt goes out when events begin to hold, not at each call; while they last, repeating
  // it is the worker's job.
  const bool holds = EventsHoldLocked();
  if (holds && !eventsHeld_) {
    InterruptLocked();
    nextRepeat_ = platform::WaitDeadline(irqRepeatMs_);
    wake_.notify_all();
  }
  eventsHeld_ = holds;
}

void SimMcu::InterruptLocked() {
  if (irqEvent_) platform::SignalEventId(irqEvent_);
}

// Busy commands, restarts and the repeated interrupt run out here, in board time.
void SimMcu::Worker() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    Clock::time_point next = Clock::time_point::max();
    const Clock::time_point now = Clock::now();
    if (mode_ == Mode::Resetting) {
      if (now >= resetUntil_) {
        FinishRestartLocked();
        eventsHeld_ = false;
        CheckInterruptLocked();
        continue;
      }
      next = std::min(next, resetUntil_);
    }
    if (slot_ == Slot::Busy) {
      if (now >= busyUntil_) {
        Pending command = busy_;
        BecomeReadyLocked(command);
        CheckInterruptLocked();
        continue;
      }
      next = std::min(next, busyUntil_);
    }
    // Can only drop the flag; raising it is left to CheckInterruptLocked, which signals as it does
    // so.
    eventsHeld_ = EventsHoldLocked() && eventsHeld_;
    if (eventsHeld_ && irqRepeatMs_ > 0) {
      if (now >= nextRepeat_) {
        InterruptLocked();
        nextRepeat_ = platform::WaitDeadline(irqRepeatMs_);
      }
      next = std::min(next, nextRepeat_);
    }
    if (next == Clock::time_point::max())
      wake_.wait(lock);
    else
      wake_.wait_until(lock, next);
  }
}

// ---------------------------------------------------------------------------------------
// Persistence

void SimMcu::LoadLocked() {
  if (folder_.empty()) {
    mode_ = Mode::Resetting;
    // Without a folder nothing is loaded or saved, and the restart is due at once.
    resetUntil_ = Clock::now();
    restartAtBoot_ = true;
    return;
  }
  std::error_code ec;
  fs::create_directories(folder_, ec);
  std::ifstream registers(folder_ / "registers", std::ios::binary);
  registers.read(reinterpret_cast<char*>(registers_.data()), registers_.size());
  std::ifstream flash(folder_ / "flash", std::ios::binary);
  flash.read(reinterpret_cast<char*>(flash_.data()), std::streamsize(flash_.size()));
  // A missing file leaves the 0xFF fill from the constructor, which is then written out.
  if (!fs::exists(folder_ / "flash", ec)) SaveFlashLocked(0, u32(flash_.size()));
  std::ifstream mode(folder_ / "mode");
  std::string text;
  mode >> text;
  storedMode_ = text == "bootloader" ? Mode::Bootloader : Mode::Application;
  // Every boot restarts the MCU.
  mode_ = Mode::Resetting;
  resetUntil_ = platform::WaitDeadline(resetTimeMs_);
  restartAtBoot_ = true;
  readerBlock_[0] = 0xF0;
}

void SimMcu::SaveRegistersLocked() const {
  if (folder_.empty()) return;
  platform::ReplaceHostFile(folder_ / "registers",
                            std::string_view(reinterpret_cast<const char*>(registers_.data()), registers_.size()));
}

void SimMcu::SaveModeLocked() const {
  if (folder_.empty()) return;
  platform::ReplaceHostFile(folder_ / "mode", ModeFileText(storedMode_));
}

// In place, as the MCU's own flash is written block by block.
void SimMcu::SaveFlashLocked(u32 offset, u32 length) const {
  if (folder_.empty()) return;
  const fs::path file = folder_ / "flash";
  std::error_code ec;
  if (!fs::exists(file, ec) || fs::file_size(file, ec) != flash_.size()) {
    platform::ReplaceHostFile(file, std::string_view(reinterpret_cast<const char*>(flash_.data()), flash_.size()));
    return;
  }
  // Opening for both reading and writing keeps the file's other blocks; writing alone would
  // truncate it.
  std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(offset);
  out.write(reinterpret_cast<const char*>(flash_.data() + offset), length);
  out.flush();
}

std::string SimMcu::ChannelText(u8 channel) const {
  const Channel& c = channels_[channel];
  char text[64];
  // The history's form, such as on:5,10,0, without the channel number, which the callers put in
  // front.
  if (c.state == ChannelState::Off) return "off";
  if (c.state == ChannelState::On) {
    std::snprintf(text, sizeof text, "on:%u,%u,%u", c.values[0], c.values[1], c.values[2]);
  } else {
    std::snprintf(text, sizeof text, "pattern:%u,%u,%u,%u,%u", c.values[0], c.values[1], c.values[2], c.values[3],
                  c.values[4]);
  }
  return text;
}

}  // namespace board
