#pragma once
// A reader port's card-format drivers: up to eight .DRV records as received, each compiled
// into one or two decoding tables, that turn the raw bits or digits of the reader into a card
// number, and tell the microcontroller how long the port's frames are.
// Controller-owned: entered on the controller thread or under its work lock; the host and
// web handlers that load or clear a slot take the work lock.
#include <span>
#include <string_view>

#include "access/CardDriverFile.h"
#include "core/parts/AccessParts.h"
#include "platform/Types.h"

class CCardDrivers : public ICardDrivers {
 public:
  static constexpr u32 kSlots = 8;
  static constexpr u32 kTables = 2 * kSlots;
  static constexpr u32 kTableBytes = 207;
  static constexpr u32 kReaders = 16;
  static constexpr u32 kFrameBytes = 32;  // the length code and 31 data bytes
  static constexpr u8 kNoWiegandData = 255;
  static constexpr u8 kNoDigitData = 63;

  // The slot kinds.
  static constexpr u8 kKindEmpty = 0;
  static constexpr u8 kKindWiegand = 1;
  static constexpr u8 kKindWiegandTwo = 2;
  static constexpr u8 kKindDigits = 3;  // 4 with two tables; 5 and 6 with format bit 5 clear

  // Readers 0..15 start with the default driver in slot 0.
  explicit CCardDrivers(u8 reader);
  ~CCardDrivers() override;
  CCardDrivers(const CCardDrivers&) = delete;
  CCardDrivers& operator=(const CCardDrivers&) = delete;

  // Everything cleared, then \WINDOWS\CRD_W26.DRV into slot 0 when it validates; the table
  // file is not told.
  void LoadDefault();
  // \WINDOWS\ + name + ".DRV", raw; true when it exists and 242 bytes were read.
  static bool ReadDriverFile(CardDriverFile* buffer, std::string_view name);
  // The sum of bytes 3..202 (into *sum when given); true when it is not 0, equals the
  // stored sum, and the signature is ours.
  static bool Validate(const CardDriverFile& driver, u16* sum = nullptr);
  // Slot 0..7 (else 0). With store the driver is kept in the raw slot first, and one that
  // fails Validate with a sum other than 0 is refused (0, nothing changed). Compiles, takes
  // the name and bytes 205 and 206, configures the port; the port result.
  u8 LoadDriver(const CardDriverFile& driver, u8 slot, bool store);
  // The raw slot 0..7 and message 32 for table 5.
  void SetRawDriver(const CardDriverFile& driver, u8 slot);
  // Kind 0, both tables and the raw slot zeroed, the zeroed slot stored.
  void ClearSlot(u8 slot);
  // The 35 name bytes of raw slot 0..7, blanks included; empty for other slots.
  std::string_view GetDriverName(u8 slot) const;

  u8 GetFirstSlotKind() const override { return kinds_[0]; }
  // Over the 16 tables; 255 and 40 while the host asked for raw data.
  u32 GetMaxBits() const override;
  u32 GetMaxDigits() const override;
  bool IsPortConfigured() const override { return portConfigured_ != 0; }
  // The port's frame format to the microcontroller, for the slot's kind; without a link the
  // result is 0.
  void ConfigureReaderPort(u8 slot) override;

  // One raw reader frame (kFrameBytes): message 5 (45 when it decoded inverted) or 6 for an
  // expired card. The number; 0 when no table matched.
  u64 Decode(std::span<const u8, kFrameBytes> frame);

  // \RamDisk\CardDrivers.DAT: header (5, 242) and for readers 0..15 the eight raw slots. A
  // null reader is written as zeros and its bytes skipped on load. The load stops at the
  // first slot that is short or invalid with a sum other than 0, and is then false.
  static bool SaveTable(std::span<CCardDrivers* const, kReaders> readers);
  static bool LoadTable(std::span<CCardDrivers* const, kReaders> readers);

  // Diagnostics.
  u8 Reader() const { return reader_; }
  u8 SlotKind(u8 slot) const { return slot < kSlots ? kinds_[slot] : 0; }
  const CardDriverFile& RawDriver(u8 slot) const { return raw_[slot % kSlots]; }
  std::span<const u8, kTableBytes> Table(u32 index) const { return std::span<const u8, kTableBytes>(tables_[index % kTables]); }
  std::string_view LoadedName() const { return std::string_view(name_, CardDriverFile::kNameBytes); }
  u8 Byte205() const { return byte205_; }
  u8 Byte206() const { return byte206_; }
  u8 PortResult() const { return portConfigured_; }

 private:
  struct Outcome {
    u64 number = 0;
    bool expired = false;
  };
  void Compile(const CardDriverFile& driver, u8 slot);
  bool AnyTableAcceptsReversed() const;
  u64 DecodeWiegand(std::span<const u8, kFrameBytes> frame);
  u64 DecodeDigits(std::span<const u8, kFrameBytes> frame);
  Outcome DecodeWiegandTable(const u8* table, std::span<const u8, kFrameBytes> frame, bool inverted);
  u64 DecodeDigitTable(const u8* table, std::span<const u8, kFrameBytes> frame);
  void Post(u16 code, u64 number) const;

  u8 portConfigured_ = 0;
  u8 reader_;
  u8 byte205_ = 0;
  u8 byte206_ = 0;
  char name_[CardDriverFile::kNameBytes] = {};
  u8 kinds_[kSlots] = {};
  u8 tables_[kTables][kTableBytes] = {};
  CardDriverFile raw_[kSlots] = {};
};
