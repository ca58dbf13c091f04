#pragma once
// A card database on a test board, beside a controller of fakes that receives its postings.
// The test holds the work lock throughout, as a host handler does, so the controller's own
// table saves never run beside it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "access/Cards.h"
#include "core/Controller.h"
#include "platform/LittleEndian.h"
#include "tests/support/ControllerFakes.h"
#include "tests/support/SimBoard.h"

class CardsFixture : public ::testing::Test {
 public:
  CardsFixture() : work_(std::make_unique<CController::WorkLockGuard>(harness_.Controller())) { Restart(); }
  ~CardsFixture() override {
    cards_.reset();
    work_.reset();
  }

  // The next run of the database: the old object goes (writing its area index) and a new
  // one is made on the same board.
  void Restart() {
    cards_.reset();
    cards_ = std::make_unique<CCards>();
    ASSERT_TRUE(cards_->IsReady());
  }

  CCards& Cards() { return *cards_; }
  TestBoard& Board() { return harness_.Board(); }
  std::string RamFile(const char* name) { return Board().ReadHostFile(std::string("vol/RamDisk/") + name); }
  bool RamFileExists(const char* name) {
    return std::filesystem::exists(Board().Host(std::string("vol/RamDisk/") + name));
  }

  static CardRecord Card(u64 number, u8 flags = 0) {
    CardRecord record{};
    record.number = number;
    record.flags = flags;
    return record;
  }
  // Stores a card and gives its handle.
  u32 StoreCard(u64 number, u8 area = 0, u8 flags = 0) {
    EXPECT_EQ(Cards().Store(Card(number, flags), area, false, false), 1);
    return HandleOf(number);
  }
  u32 HandleOf(u64 number) {
    CardEntry* entry = nullptr;
    return Cards().Find(u32(number), u32(number >> 32), &entry) ? entry->handle : 0;
  }
  CardEntry* EntryOf(u64 number) {
    CardEntry* entry = nullptr;
    return Cards().Find(u32(number), u32(number >> 32), &entry) ? entry : nullptr;
  }
  // The table ids of the message-32 postings, in order, and the count of message 34.
  std::vector<u16> TableChanges() const {
    std::vector<u16> ids;
    for (const ControllerMessage& m : log_.WithCode(kMsgTableChanged)) ids.push_back(m.index);
    return ids;
  }

  ControllerHarness harness_;
  MessageLog log_;
  std::unique_ptr<CController::WorkLockGuard> work_;
  std::unique_ptr<CCards> cards_;
};

// A card date: year 2000..2127, month 1..12, day 1..31.
constexpr u16 CardDate(u32 year, u32 month, u32 day) { return u16((year - 2000) | month << 7 | day << 11); }

// The bytes of a little-endian field, for expected files and host records.
inline void PutLe(std::string* bytes, u64 value, int size) {
  for (int i = 0; i < size; ++i) bytes->push_back(char(value >> (8 * i)));
}
