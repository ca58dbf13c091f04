// Four threads log sequence-numbered events while a reader acknowledges them, the store's
// flusher runs and the NAND mirror copies the store again and again: nothing is lost or
// read twice, and every NAND copy is a consistent store.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/EventBuffer.h"
#include "core/NandDiskMirror.h"
#include "tests/support/EventFixtures.h"
#include "tests/support/TestBoard.h"

namespace {

constexpr u32 kProducers = 4;
constexpr u32 kPerProducer = 2000;
constexpr i32 kCapacity = 20000;

// The NAND copy: its header's sum and ranges hold and every counted ring record is sealed.
std::string CheckNandCopy(const TestBoard& board) {
  const std::string pro = board.ReadHostFile("vol/NandDisk/RamDisk/EventBuffer/RamDiskBuffer.pro");
  const std::string dat = board.ReadHostFile("vol/NandDisk/RamDisk/EventBuffer/RamDiskBuffer.dat");
  if (pro.size() != CRamDiskBuffer::Header::kBytes) return "header of " + std::to_string(pro.size()) + " bytes";
  CRamDiskBuffer::Header header;
  if (!CRamDiskBuffer::Header::Decode(std::span<const u8, 24>(reinterpret_cast<const u8*>(pro.data()), 24), &header))
    return "header sum";
  if (header.count < 0 || header.count > kCapacity || header.head < 0 || header.head >= kCapacity)
    return "header ranges";
  if (dat.size() != size_t(kCapacity) * 26) return "ring of " + std::to_string(dat.size()) + " bytes";
  for (i32 n = 0; n < header.count; ++n) {
    const size_t at = size_t((header.head + n) % kCapacity) * 26;
    if (!EventRecord::IsSealed(std::span<const u8, 26>(reinterpret_cast<const u8*>(dat.data()) + at, 26)))
      return "record " + std::to_string(n);
  }
  return "";
}

TEST(ThreadsEventStore, AppendsReadsFlushesAndMirrorCopiesTogether) {
  TestBoard board;
  FakeControllerFacts facts;
  NandDiskMirrorTiming timing;
  timing.volumeWaitMs = 50;
  timing.pollMs = 1;
  timing.startDelay = 1000000000;
  auto mirror = std::make_unique<CNandDiskMirror>(facts, timing);
  ASSERT_TRUE(mirror->IsStarted());
  facts.mirror = mirror.get();
  auto buffer = std::make_unique<CEventBuffer>(facts, u"\\RamDisk\\EventBuffer\\", 1, kCapacity);
  ASSERT_FALSE(buffer->HasInitError());
  facts.store = buffer->Store();

  std::atomic<u32> producersDone{0};
  std::vector<std::thread> producers;
  for (u32 t = 0; t < kProducers; ++t) {
    producers.emplace_back([&, t] {
      for (u32 seq = 0; seq < kPerProducer; ++seq) {
        EventRecord record;
        record.SetClass(EventClass::kInput);
        record.SetSource(u16(t));
        record.SetWord1(seq);
        buffer->AddEvent(record.bytes);
      }
      producersDone.fetch_add(1);
    });
  }

  std::atomic<u32> badCopies{0};
  std::string firstBadCopy;
  std::atomic<bool> readerDone{false};
  std::thread copier([&] {
    while (!readerDone.load()) {
      mirror->SyncEventBuffer(true);
      const std::string problem = CheckNandCopy(board);
      if (!problem.empty() && badCopies.fetch_add(1) == 0) firstBadCopy = problem;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  std::array<u32, kProducers> next{};
  u32 wrong = 0, received = 0;
  while (received < kProducers * kPerProducer && wrong == 0) {
    EventRecord record;
    u32 batch = 0;
    while (batch < 100 && buffer->ReadNext(record.bytes)) {
      const u16 source = record.Source();
      if (source >= kProducers || record.Word1() != next[source]) {
        ++wrong;
        break;
      }
      ++next[source];
      ++batch;
      ++received;
    }
    buffer->Acknowledge();
    if (batch == 0) std::this_thread::yield();
  }
  readerDone = true;
  copier.join();
  for (auto& producer : producers) producer.join();

  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(received, kProducers * kPerProducer);
  EXPECT_EQ(buffer->GetCount(), 0);
  EXPECT_EQ(badCopies.load(), 0u) << firstBadCopy;
  mirror->SyncEventBuffer(true);
  EXPECT_EQ(CheckNandCopy(board), "");
  facts.store = nullptr;
  mirror.reset();
  buffer.reset();
}

// A reader keeps reading while another thread clears the store or resets the cursor. A read
// that began before the clear or reset must not move the cursor past it: after a clear the
// cursor stands at 0 (an acknowledge would otherwise remove records nobody read), and after a
// reset the first record is read again.
TEST(ThreadsEventStore, AClearOrResetWinsOverAReadInFlight) {
  constexpr u32 kRounds = 300;
  constexpr u32 kRecords = 8;
  TestBoard board;
  FakeControllerFacts facts;
  auto buffer = std::make_unique<CEventBuffer>(facts, u"\\RamDisk\\EventBuffer\\", 3600000, 64);
  ASSERT_FALSE(buffer->HasInitError());
  for (const bool clear : {true, false}) {
    SCOPED_TRACE(clear ? "clear" : "reset");
    u32 lost = 0;
    for (u32 round = 0; round < kRounds; ++round) {
      buffer->Clear();
      for (u32 seq = 0; seq < kRecords; ++seq) buffer->AddEvent(SequenceRecord(seq).bytes);
      std::atomic<bool> stop{false};
      std::atomic<u32> firstRead{0};
      std::thread reader([&] {
        EventRecord record;
        while (!stop.load()) {
          if (buffer->ReadNext(record.bytes) && record.Word1() == 0) ++firstRead;
        }
      });
      while (buffer->Cursor() < i32(kRecords / 2)) std::this_thread::yield();
      if (clear) {
        buffer->Clear();
      } else {
        buffer->ResetCursor();
        while (buffer->Cursor() < i32(kRecords)) std::this_thread::yield();
      }
      stop = true;
      reader.join();
      lost += clear ? buffer->Cursor() != 0 : firstRead.load() != 2;
    }
    EXPECT_EQ(lost, 0u);
  }
}

}  // namespace
