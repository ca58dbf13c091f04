#pragma once
// One of the sixteen reader ports: its configuration, its card-format drivers and, when it
// has one, its keypad. It turns the port's raw frames into keys and cards, answers status
// replies, supervises the reader's presence and runs the port's four keypad commands.
// Controller-owned: entered on the controller thread or under its work lock.
#include <cstddef>
#include <span>

#include "access/CardDrivers.h"
#include "core/ControllerMessage.h"
#include "core/TableOwner.h"
#include "core/parts/AccessParts.h"
#include "platform/Types.h"

#include "access/Keypad.h"

#pragma pack(push, 1)
struct ReaderConfig {
  struct KeypadCommand {
    u8 key;       // the key character that runs it
    u8 relayFlag;
    u8 groupFlag;
    u8 number;    // the relay or the relay group
  };
  static constexpr u32 kCommands = 4;

  u8 readerPresent;
  u8 secondCardSchedule;
  u8 keypadPresent;
  u8 keypadWaitAllowed;
  u8 keypadKind;  // 1 ten keys, 0 five keys of two digits each
  u8 pinSchedule;
  KeypadCommand commands[kCommands];
  u8 supervision;
  u8 statusRetries;
  u16 supervisionSeconds;
  u8 automaticDriverChange;
  u8 unused27;
};
#pragma pack(pop)
static_assert(sizeof(ReaderConfig) == 28);
static_assert(offsetof(ReaderConfig, commands) == 6 && offsetof(ReaderConfig, supervision) == 22);
static_assert(offsetof(ReaderConfig, supervisionSeconds) == 24 && offsetof(ReaderConfig, automaticDriverChange) == 26);

class CCardReader : public ICardReader, public ITableOwner {
 public:
  static constexpr u32 kReaders = 16;
  static constexpr u16 kInitialStatus = 0xFFAF;
  static constexpr u8 kRetriesReload = 255;
  static constexpr u8 kPresenceAbsent = 7;
  static constexpr u8 kFrameStatusReply = 13;
  static constexpr u8 kFrameWiegandKey = 5;
  static constexpr u8 kFrameKey = 4;
  static constexpr u32 kIndicatorFlash = 500;
  static constexpr u16 kCommandRelayReason = 286;
  // The reader tamper state.
  static constexpr u8 kTamperUnknown = 0;
  static constexpr u8 kTamperAlarm = 1;
  static constexpr u8 kTamperRestored = 2;

  explicit CCardReader(u16 index);
  ~CCardReader() override;
  CCardReader(const CCardReader&) = delete;
  CCardReader& operator=(const CCardReader&) = delete;

  static ReaderConfig DefaultConfig();
  void SetDefaultConfig() { config_ = DefaultConfig(); }
  void GetConfig(ReaderConfig* out) const { *out = config_; }
  // Message 32 for table 6; with apply the configuration takes effect at once.
  void SetConfig(const ReaderConfig& config, bool apply);
  void ApplyConfig() override;
  void StopTimers() override;
  bool IsDefined() const override { return ready_ != 0; }
  bool IsInUse() const override { return config_.readerPresent != 0; }
  CKeypad* Keypad() override { return keypad_; }
  CCardDrivers* CardDrivers() override { return drivers_; }

  void OnReaderData(const ControllerMessage& message) override;
  void ExpectStatusReply() override { statusExpected_ = 1; }
  void RequestStatus() { statusExpected_ = 1; }
  void Supervise() override;
  // Loads the default driver of a reported reader kind into slot 0 and stores it.
  void SetReaderKind(u8 kind);

  // The character of a keypad key, 0 for none; keys 14 and 15 report the reader's tamper.
  u8 KeyToChar(u8 key);
  u8 GetKeypadCommandCode(u32 i) const { return i < ReaderConfig::kCommands ? config_.commands[i].key : 0; }
  void ExecuteKeypadCommand(u32 i);
  // The frame whole for the host, instead of being decoded.
  void LogRawData(const ControllerMessage& message);

  u16 Index() const { return u16(index_); }
  u8 ReaderPresent() const { return config_.readerPresent; }
  u8 SecondCardSchedule() const { return config_.secondCardSchedule; }
  u8 KeypadPresent() const { return config_.keypadPresent; }
  u8 KeypadWaitAllowed() const { return config_.keypadWaitAllowed; }
  u8 KeypadKind() const { return config_.keypadKind; }
  u8 PinSchedule() const { return config_.pinSchedule; }
  // The door's keypad request codes (arm and postpone); 0 without the door.
  u8 ArmKey() const;
  u8 PostponeKey() const;
  u16 StatusWord() const { return status_; }
  bool IsAbsent() const { return absent_ != 0; }
  u8 TamperState() const { return tamper_; }
  u8 RetriesLeft() const { return retries_; }

  // \RamDisk\CardReaders.DAT: header (6, 28) and the 16 records in reader order. A null
  // reader is written with the default record and its record skipped on load.
  // Reader 0 owns tables 5 (the drivers of all sixteen readers) and 6.
  bool SaveTable(u16 id, u8 argument) override;
  bool LoadTable(u16 id) override;
  void SetDefaults(u16 id) override;

 private:
  void StartSupervision();
  void OnWiegandKey(u8 byte1);
  static bool StatusValid(u16 word);
  u8 DoorByte(u32 offset) const;
  void PostMessage(u16 code, u16 index, u32 a) const;

  u8 ready_ = 0;
  u32 index_;
  u16 status_ = kInitialStatus;
  u8 absent_ = 0;
  CKeypad* keypad_ = nullptr;
  CCardDrivers* drivers_ = nullptr;
  ReaderConfig config_{};
  u8 statusExpected_ = 0;
  u8 retries_ = 3;
  u16 lastReply_ = 0;
  u8 tamper_ = kTamperUnknown;
};
