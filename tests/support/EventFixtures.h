#pragma once
// Shared pieces of the event store, event buffer and NAND mirror tests: recognisable
// records, a fake of the controller facts that records what it is told, and a builder of
// store files on the board.
#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/ControllerFacts.h"
#include "core/EventRecord.h"
#include "core/RamDiskBuffer.h"
#include "tests/support/TestBoard.h"

// A sealed record of class 4 whose data word 1 is seq and whose time bytes follow it.
EventRecord SequenceRecord(u32 seq);
std::string RecordBytes(const EventRecord& record);

struct PostedMessage {
  u16 code;
  u16 index;
  u32 a;
  u32 b;
  bool operator==(const PostedMessage&) const = default;
};

class FakeControllerFacts : public IControllerFacts {
 public:
  u32 StatusWord() const override { return status.load(); }
  u32 SetStatusBits(u32 low) override { return ~status.fetch_or(low) & low; }
  u32 ClearStatusBits(u32 low) override { return status.fetch_and(~low) & low; }
  bool PostControllerMessage(u16 code, u16 index, u32 a, u32 b) override;
  void RegisterWatchdogBit(u32 bit) override { Note("Register " + std::to_string(bit)); }
  void ReportAlive(u32 bit) override { alive.fetch_add(bit == 0x40 ? 1 : 0); }
  void UnregisterWatchdogBit(u32 bit) override { Note("Unregister " + std::to_string(bit)); }
  bool AccessObjectsCreated() const override { return accessObjects.load(); }
  INandDiskMirror* NandMirror() const override { return mirror.load(); }
  CRamDiskBuffer* EventStore() const override { return store.load(); }
  bool AccessMcuRegister(u8 reg, bool write, u8* value) override;

  std::vector<PostedMessage> Posted() const;
  std::vector<std::string> Notes() const;
  // The three marker registers as text; "" while the microcontroller cannot be reached.
  std::string Marker() const;
  void SetMarker(const std::string& text);

  std::atomic<u32> status{0};
  std::atomic<bool> accessObjects{true};
  std::atomic<INandDiskMirror*> mirror{nullptr};
  std::atomic<CRamDiskBuffer*> store{nullptr};
  std::atomic<bool> mcuReachable{true};
  std::atomic<u32> alive{0};

 private:
  void Note(const std::string& text);
  mutable std::mutex mutex_;
  std::vector<PostedMessage> posted_;
  std::vector<std::string> notes_;
  std::array<u8, 16> registers_{};
};

// The store's files written straight into the board folder (vol/RamDisk/EventBuffer/).
struct StoreFiles {
  static std::string HeaderBytes(const CRamDiskBuffer::Header& header);
  static std::string Records(u32 first, u32 count);  // SequenceRecord(first) ...
  // ring: capacity slots; slot i holds SequenceRecord(i).
  static std::string Ring(u32 capacity);
};
