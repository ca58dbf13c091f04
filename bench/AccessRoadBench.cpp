// The card road's time in process: from message 4 with a stored card's 26-bit frame at reader
// 0 to the monitor's lock output 1 released, on the program's device and access parts over
// the simulated board, with a full event store (every append overwriting) and the controller
// deciding. 2,000 cards, each a random one of 100,000 stored, then of 1,000; with no card
// stored nothing unlocks, and that run ends at the decision's message 46 to the host. Median,
// 99th percentile and maximum, beside the wire time of the frame itself (26 bits of 1 or 2 ms).
// Between two cards the access is ended under the work lock, so each starts closed and locked.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "access/AccessObjects.h"
#include "access/AccessParts.h"
#include "access/Cards.h"
#include "access/Door.h"
#include "access/DoorRecords.h"
#include "board/DefaultDrivers.h"
#include "core/ControllerFacts.h"
#include "core/EventBuffer.h"
#include "core/RamDiskBuffer.h"
#include "devices/DeviceParts.h"
#include "tests/support/ControllerFakes.h"
#include "tests/support/EventFixtures.h"
#include "tests/support/SimBoard.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr u32 kIterations = 2000;
constexpr u8 kLockOutput = 1;
constexpr u8 kReleased = 3;
constexpr u16 kForwardIndexOfDoor0 = 256;
constexpr u32 kStoreCapacity = 60000;
constexpr u32 kStoreOverflow = 50;
constexpr auto kWaitBound = std::chrono::seconds(30);
constexpr u32 kWiegandBits = 26;

// The moment the road's end was seen: set by the observers, taken by the bench thread. The
// observers run on the controller's thread with the work lock held, so they only note it.
class Arrival {
 public:
  void Mark() {
    const Clock::time_point now = Clock::now();
    std::lock_guard lock(mutex_);
    if (armed_) {
      at_ = now;
      armed_ = false;
      seen_.notify_all();
    }
  }
  void Arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
  }
  // False when the end did not come within the bound.
  bool Await(Clock::time_point* at) {
    std::unique_lock lock(mutex_);
    if (!seen_.wait_for(lock, kWaitBound, [&] { return !armed_; })) return false;
    *at = at_;
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable seen_;
  bool armed_ = false;
  Clock::time_point at_{};
};

Arrival g_arrival;

void OnForward(void*, const ControllerMessage& message) {
  if (message.code == kMsgForwardStatus && message.index == kForwardIndexOfDoor0) g_arrival.Mark();
}

// Facility and number as the 26-bit frame of the reader port: the bit count less 3, then the
// bits least significant byte first, even parity over the first 13 and odd over the last 13.
std::vector<u8> WiegandFrame(u32 card) {
  const u32 data = card & 0xFFFFFF;
  u32 value = data << 1;
  if (__builtin_popcount(data >> 12) % 2) value |= 1u << 25;
  if (__builtin_popcount(data & 0xFFF) % 2 == 0) value |= 1;
  std::vector<u8> frame(ControllerMessage::kDataBytes, 0);
  frame[0] = u8(kWiegandBits - 3);
  for (u32 i = 0; i < 4; ++i) frame[1 + i] = u8(value >> (8 * i));
  return frame;
}

// The store full and overflowed: the ring holds its capacity, the overflow file its 51.
void WriteFullStore(TestBoard& board) {
  CRamDiskBuffer::Header header;
  header.oldPosition = 0;
  header.count = i32(kStoreCapacity + kStoreOverflow + 1);
  header.state = CRamDiskBuffer::kStateOverflow;
  const std::string folder = "vol/RamDisk/EventBuffer/";
  board.WriteHostFile(folder + "RamDiskBuffer.dat", StoreFiles::Ring(kStoreCapacity));
  board.WriteHostFile(folder + "RamDiskBuffer.old", StoreFiles::Records(kStoreCapacity, kStoreOverflow + 1));
  board.WriteHostFile(folder + "RamDiskBuffer.pro", StoreFiles::HeaderBytes(header));
}

struct Figures {
  double median = 0;
  double p99 = 0;
  double max = 0;
  u32 failed = 0;
};

Figures Run(u32 cards) {
  std::unique_ptr<SimBoard> sim;
  FakeOptions options;
  options.boardSpeed = 0.1;  // the microcontroller link's start holds on a loaded machine
  ControllerHarness harness(options, true, [&](ControllerParts& parts) {
    auto* board = dynamic_cast<TestBoard*>(platform::CurrentBoard());
    if (!board) return;
    for (const board::DefaultDriver& file : board::DefaultDrivers())
      board->WriteHostFile(std::string("vol/Windows/") + file.name,
                           std::string(reinterpret_cast<const char*>(file.bytes.data()), file.bytes.size()));
    WriteFullStore(*board);
    sim = std::make_unique<SimBoard>(*board);
    sim->AwaitMcuUp();
    parts.reader = nullptr;
    parts.input = nullptr;
    parts.output = nullptr;
    parts.relay = nullptr;
    RegisterDeviceParts(parts);
    RegisterAccessParts(parts);
    parts.eventBuffer = []() -> IEventBuffer* { return new (std::nothrow) CEventBuffer(CControllerFacts::Instance()); };
    g_McuLink = MakePart<IMcuLink>(parts.mcuLink);
  });
  CController& controller = harness.Controller();
  std::vector<u32> numbers;
  {
    CController::WorkLockGuard work(controller);
    ControllerRecord record = controller.GetControllerRecord();
    record.decisionMode = 1;
    controller.SetControllerRecord(record, true);
    std::mt19937 random(cards);
    CCards* store = Cards();
    while (store && numbers.size() < cards) {
      CardRecord card{};
      card.number = random() & 0xFFFFFF;
      card.level = 1;
      if (card.number != 0 && store->Store(card, 0, false, false) == 1) numbers.push_back(u32(card.number));
    }
    auto* buffer = dynamic_cast<CEventBuffer*>(controller.EventBuffer());
    CRamDiskBuffer* events = buffer ? buffer->Store() : nullptr;
    if (!events || events->GetHeader().state != CRamDiskBuffer::kStateOverflow)
      std::printf("the event store is not full: the figures are of another store\n");
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  harness.AwaitIdle();

  sim->Icm().SetOutputObserver([](u8 output, u8 mode) {
    if (output == kLockOutput && mode == kReleased) g_arrival.Mark();
  });
  if (cards == 0) CController::SetMessageObserver(&OnForward, nullptr);

  std::mt19937 pick(7);
  std::vector<double> micros;
  Figures figures;
  for (u32 n = 0; n < kIterations; ++n) {
    const u32 card = numbers.empty() ? u32(pick() & 0xFFFFFF) | 1 : numbers[pick() % numbers.size()];
    const std::vector<u8> frame = WiegandFrame(card);
    g_arrival.Arm();
    const Clock::time_point posted = Clock::now();
    controller.PostControllerMessage(kMsgReaderData, 0, 0, 0, frame);
    Clock::time_point arrived;
    if (g_arrival.Await(&arrived))
      micros.push_back(std::chrono::duration<double, std::micro>(arrived - posted).count());
    else
      ++figures.failed;
    harness.AwaitIdle();
    {
      CController::WorkLockGuard work(controller);
      if (CDoor* door = Door(0)) {
        door->SetAccessUnlock(0, 0, kElementKeepExisting, CDoor::kNoFloorGroup, {});
        door->ClearCardState();
      }
    }
    harness.AwaitIdle();
  }
  CController::SetMessageObserver(nullptr, nullptr);
  sim->Icm().SetOutputObserver(nullptr);
  harness.DestroyController();

  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    figures.median = micros[micros.size() / 2];
    figures.p99 = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    figures.max = micros.back();
  }
  return figures;
}

}  // namespace

int main() {
  std::printf("card road, message 4 at reader 0 to lock output 1 released (no card: to message 46)\n");
  std::printf("%8s %12s %12s %12s %8s\n", "cards", "median us", "p99 us", "max us", "failed");
  for (u32 cards : {100000u, 1000u, 0u}) {
    const Figures f = Run(cards);
    std::printf("%8u %12.1f %12.1f %12.1f %8u\n", cards, f.median, f.p99, f.max, f.failed);
  }
  std::printf("wire time of the 26-bit frame: %u us at 1 ms a bit, %u us at 2 ms a bit\n", kWiegandBits * 1000,
              kWiegandBits * 2000);
  return 0;
}
