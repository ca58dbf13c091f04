// A table file the size of the card file (an 8-byte header and 100,000 records of 75 bytes)
// written through CChecksumFile and closed, then opened with verification; on \RamDisk\ and,
// with its fsyncs, on \NandDisk\. The platform writes per file are counted from the board's
// operation log.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/ChecksumFile.h"
#include "tests/support/TestBoard.h"

namespace {

constexpr int kRecords = 100000;

TestBoard& Board() {
  static TestBoard board;
  return board;
}

u32 LoggedWrites(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::string number, kind, rest;
  u32 writes = 0;
  while (in >> number >> kind && std::getline(in, rest)) writes += kind == "write";
  return writes;
}

void WriteCardFile(benchmark::State& state, const char16_t* path) {
  TestBoard& board = Board();
  std::filesystem::path log = board.Host("log/fileops.log");
  const std::string header(8, 'h'), record(75, 'r');
  u32 writes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove(log);
    board.Faults().Arm("", true, log);
    state.ResumeTiming();
    CChecksumFile file(path, CChecksumFile::kModeCreate, false);
    file.Write(header.data(), 8);
    for (int i = 0; i < kRecords; ++i) file.Write(record.data(), 75);
    if (!file.Close()) state.SkipWithError("Close failed");
    state.PauseTiming();
    writes = LoggedWrites(log);
    board.Faults().Arm("", true);
    state.ResumeTiming();
  }
  state.counters["platform_writes"] = writes;
}

void ChecksumFileWriteRamDisk(benchmark::State& state) { WriteCardFile(state, u"\\RamDisk\\Cards.DAT"); }
BENCHMARK(ChecksumFileWriteRamDisk)->Unit(benchmark::kMillisecond);

void ChecksumFileVerifyRamDisk(benchmark::State& state) {
  for (auto _ : state) {
    CChecksumFile file(u"\\RamDisk\\Cards.DAT", CChecksumFile::kModeRead, false);
    if (!file.IsOpen()) state.SkipWithError("the file did not verify");
  }
}
BENCHMARK(ChecksumFileVerifyRamDisk)->Unit(benchmark::kMillisecond);

void ChecksumFileWriteNandDisk(benchmark::State& state) { WriteCardFile(state, u"\\NandDisk\\Cards.DAT"); }
BENCHMARK(ChecksumFileWriteNandDisk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
