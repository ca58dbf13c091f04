// One card from the reader's wire to the lock and the event store, in process: a 26-bit frame
// queued on the simulated microcontroller at reader port 0 travels the microcontroller link,
// the reader's base-image driver and the access decision to the monitor's lock output 1,
// which the board's observer reports; the door's relock and passage follow.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "access/AccessObjects.h"
#include "access/CardReader.h"
#include "board/DefaultDrivers.h"
#include "core/Controller.h"
#include "core/EventRecord.h"
#include "tests/access/AccessRig.h"

namespace {

constexpr u64 kCard = 0x000C0D80;  // facility 12, number 3456
const std::vector<u8> kFrame = {0x17, 0x01, 0x1B, 0x18, 0x00};
constexpr u8 kLockOutput = 1;
constexpr u8 kReleased = 3;
constexpr u8 kEnergised = 1;
constexpr u32 kWaitMs = 60000;

// The lock-output requests the monitor reported, as they came.
class OutputWatch {
 public:
  explicit OutputWatch(board::SimIcm& icm) : icm_(icm) {
    icm_.SetOutputObserver([this](u8 output, u8 mode) {
      // Called outside the model's lock: the history already holds this request.
      const bool recorded = !icm_.OutputHistory().empty();
      std::lock_guard lock(mutex_);
      seen_.emplace_back(output, mode);
      recordedFirst_ = recordedFirst_ && recorded;
      changed_.notify_all();
    });
  }
  ~OutputWatch() { icm_.SetOutputObserver(nullptr); }
  OutputWatch(const OutputWatch&) = delete;
  OutputWatch& operator=(const OutputWatch&) = delete;

  // Waits (bounded) until the request (output, mode) was seen after the first `after` ones.
  bool Await(u8 output, u8 mode, size_t after = 0) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] {
      for (size_t n = after; n < seen_.size(); ++n)
        if (seen_[n] == std::pair{output, mode}) return true;
      return false;
    });
  }
  size_t Count() {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }
  std::vector<std::pair<u8, u8>> Of(u8 output) {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<u8, u8>> found;
    for (const auto& request : seen_)
      if (request.first == output) found.push_back(request);
    return found;
  }
  bool RecordedFirst() {
    std::lock_guard lock(mutex_);
    return recordedFirst_;
  }

 private:
  board::SimIcm& icm_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<u8, u8>> seen_;
  bool recordedFirst_ = true;
};

// Bytes 8 to 21 of a record: class, host offline, source, parameter, the two data words.
std::string Fields(const EventRecord& record) {
  std::string hex;
  for (u32 n = EventRecord::kClassOffset; n < EventRecord::kChecksumOffset; ++n) {
    char two[4];
    std::snprintf(two, sizeof two, n + 1 < EventRecord::kChecksumOffset ? "%02X " : "%02X", unsigned(record.bytes[n]));
    hex += two;
  }
  return hex;
}

TEST(CardRoad, ACardAtReaderZeroUnlocksDoorZeroAndRelocksAfterItsUnlockTime) {
  AccessRig rig;
  // The base image's 26-bit driver, which reader 0 loads into its first slot.
  for (const board::DefaultDriver& file : board::DefaultDrivers())
    rig.Io().Board().WriteHostFile(std::string("vol/Windows/") + file.name,
                                   std::string(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()));
  {
    CController::WorkLockGuard work(rig.Controller());
    CCardReader* reader = Reader(0);
    ASSERT_NE(reader, nullptr);
    reader->CardDrivers()->LoadDefault();
    reader->ApplyConfig();
  }
  rig.StoreCard(kCard);
  // The lock-device read that the start's lock reset begins is out of the way, as at a boot.
  rig.Tick(0, CDoor::kLockDevicePollDelay);
  rig.Forget();
  const size_t before = rig.Io().Events().size();

  OutputWatch watch(rig.Io().Sim().Icm());
  ASSERT_EQ(rig.Io().Sim().Mcu().QueueFrame(0, kFrame), "");
  ASSERT_TRUE(watch.Await(kLockOutput, kReleased)) << "the lock was not released";
  rig.Io().Harness().AwaitIdle();
  const size_t released = watch.Count();
  rig.Tick(0, 9);
  EXPECT_EQ(watch.Of(kLockOutput), (std::vector<std::pair<u8, u8>>{{kLockOutput, kReleased}}));
  rig.Tick(0, 1);
  ASSERT_TRUE(watch.Await(kLockOutput, kEnergised, released)) << "the lock was not energised again";
  rig.Io().Harness().AwaitIdle();
  EXPECT_EQ(watch.Of(kLockOutput),
            (std::vector<std::pair<u8, u8>>{{kLockOutput, kReleased}, {kLockOutput, kEnergised}}));
  EXPECT_TRUE(watch.RecordedFirst());

  // The door's records in their order, online: granted, unlocked by the access (slot 4 with
  // element 258), locked, and the passage that did not happen.
  std::vector<std::string> doors;
  const std::vector<EventRecord> all = rig.Io().Events();
  for (size_t n = before; n < all.size(); ++n) {
    const u8 kind = all[n].Class();
    if (kind == u8(EventClass::kDoor) || kind == u8(EventClass::kAccessDecision) ||
        kind == u8(EventClass::kDoorTransaction) || kind == u8(EventClass::kDoorState))
      doors.push_back(Fields(all[n]));
  }
  EXPECT_EQ(doors, (std::vector<std::string>{
                       "09 00 00 00 00 00 80 0D 0C 00 00 00 00 00",
                       "0F 00 00 00 68 00 02 01 00 00 00 00 00 00",
                       "0F 00 00 00 08 00 02 01 00 00 00 00 00 00",
                       "0A 00 00 00 00 00 80 0D 0C 00 00 00 00 00",
                   }));
}

}  // namespace
