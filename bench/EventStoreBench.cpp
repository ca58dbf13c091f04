// Event appends per second: 200,000 records into a new store of 60,000, crossing the
// warning level, the overflow and the overwriting of a full ring, with the flusher running,
// in the normal and the offline flush policy; beside them, in the same run, the same 26-byte
// records written by a plain loop of positioned writes into a host file of the ring's size
// (the store's goal is at least half of that loop's rate) and through a plain buffered host
// file; CEventBuffer::AddEvent from four threads; and appends while the NAND mirror copies
// the store every second, with the longest append seen.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "core/EventBuffer.h"
#include "core/NandDiskMirror.h"
#include "core/RamDiskBuffer.h"
#include "tests/support/EventFixtures.h"
#include "tests/support/TestBoard.h"

namespace {

constexpr u32 kAppends = 200000;
const CStringEx kFolder = u"\\RamDisk\\EventBuffer\\";

TestBoard& Board() {
  static TestBoard board;
  return board;
}

void FreshStoreFolder() { std::filesystem::remove_all(Board().Host("vol/RamDisk/EventBuffer")); }

void RamDiskBufferAppend(benchmark::State& state) {
  Board();
  const bool offline = state.range(0) != 0;
  for (auto _ : state) {
    state.PauseTiming();
    FreshStoreFolder();
    auto store = std::make_unique<CRamDiskBuffer>(60000, 70, 50, kFolder);
    store->SetOfflineMode(offline);
    EventRecord record = SequenceRecord(1);
    state.ResumeTiming();
    for (u32 i = 0; i < kAppends; ++i) {
      record.SetWord1(i);
      if (store->Append(record.bytes) >= CRamDiskBuffer::kNotAppended) state.SkipWithError("append refused");
    }
    state.PauseTiming();
    store.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(i64(state.iterations()) * kAppends);
}
BENCHMARK(RamDiskBufferAppend)->Arg(0)->Arg(1)->ArgName("offline")->Unit(benchmark::kMillisecond)->UseRealTime();

// The reference for the store: the same records, each written at its ring slot with one
// positioned write, into a host file of the ring's size on the same disk.
void PlainPositionedWrite(benchmark::State& state) {
  constexpr u32 kSlots = 60000;
  const std::filesystem::path path = Board().Host("vol/RamDisk/plain.dat");
  EventRecord record = SequenceRecord(1);
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(path);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, off_t(kSlots) * EventRecord::kBytes) != 0) {
      state.SkipWithError("no file");
      break;
    }
    state.ResumeTiming();
    for (u32 i = 0; i < kAppends; ++i) {
      record.SetWord1(i);
      const off_t at = off_t(i % kSlots) * EventRecord::kBytes;
      if (::pwrite(fd, record.bytes.data(), EventRecord::kBytes, at) != ssize_t(EventRecord::kBytes)) state.SkipWithError("short write");
    }
    state.PauseTiming();
    ::close(fd);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(i64(state.iterations()) * kAppends);
}
BENCHMARK(PlainPositionedWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same records through the C library's buffer into one host file.
void PlainBufferedWrite(benchmark::State& state) {
  const std::filesystem::path path = Board().Host("vol/RamDisk/plain.bin");
  EventRecord record = SequenceRecord(1);
  for (auto _ : state) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
      state.SkipWithError("no file");
      break;
    }
    for (u32 i = 0; i < kAppends; ++i) {
      record.SetWord1(i);
      std::fwrite(record.bytes.data(), 1, record.bytes.size(), file);
    }
    std::fclose(file);
  }
  state.SetItemsProcessed(i64(state.iterations()) * kAppends);
}
BENCHMARK(PlainBufferedWrite)->Unit(benchmark::kMillisecond)->UseRealTime();

void EventBufferAddEventFourThreads(benchmark::State& state) {
  Board();
  FakeControllerFacts facts;
  constexpr u32 kThreads = 4;
  for (auto _ : state) {
    state.PauseTiming();
    FreshStoreFolder();
    auto buffer = std::make_unique<CEventBuffer>(facts);
    state.ResumeTiming();
    std::vector<std::thread> threads;
    for (u32 t = 0; t < kThreads; ++t) {
      threads.emplace_back([&buffer, t] {
        EventRecord record;
        record.SetClass(EventClass::kInput);
        record.SetSource(u16(t));
        for (u32 i = 0; i < kAppends / kThreads; ++i) {
          record.SetWord1(i);
          buffer->AddEvent(record.bytes);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    state.PauseTiming();
    buffer.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(i64(state.iterations()) * kAppends);
}
BENCHMARK(EventBufferAddEventFourThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

void AppendWithMirrorCopyEverySecond(benchmark::State& state) {
  Board();
  FakeControllerFacts facts;
  NandDiskMirrorTiming timing;
  timing.startDelay = 1000000000;
  double longestMs = 0;
  u32 copies = 0;
  for (auto _ : state) {
    state.PauseTiming();
    FreshStoreFolder();
    auto mirror = std::make_unique<CNandDiskMirror>(facts, timing);
    auto store = std::make_unique<CRamDiskBuffer>(60000, 70, 50, kFolder);
    facts.store = store.get();
    std::atomic<bool> done{false};
    std::thread copier([&] {
      while (!done.load()) {
        mirror->SyncEventBuffer(true);
        ++copies;
        for (int i = 0; i < 100 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    EventRecord record = SequenceRecord(1);
    state.ResumeTiming();
    for (u32 i = 0; i < kAppends; ++i) {
      record.SetWord1(i);
      const auto start = std::chrono::steady_clock::now();
      store->Append(record.bytes);
      const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
      longestMs = std::max(longestMs, ms);
    }
    state.PauseTiming();
    done = true;
    copier.join();
    facts.store = nullptr;
    mirror.reset();
    store.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(i64(state.iterations()) * kAppends);
  state.counters["longest_append_ms"] = longestMs;
  state.counters["mirror_copies"] = copies;
}
BENCHMARK(AppendWithMirrorCopyEverySecond)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
