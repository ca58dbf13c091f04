// A reader's drivers decoding one frame: the console's 26-bit card with the default CRD_W26,
// posting its message 5 to a controller; and a 26-bit frame that none of 16 tables takes,
// each table tried again on the inverted bits with paired reader ports on.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>

#include "access/CardDrivers.h"
#include "board/DefaultDrivers.h"
#include "core/Controller.h"
#include "tests/support/ControllerFakes.h"

namespace {

using Frame = std::array<u8, CCardDrivers::kFrameBytes>;

CardDriverFile DefaultW26() {
  CardDriverFile d{};
  for (const board::DefaultDriver& file : board::DefaultDrivers())
    if (std::strcmp(file.name, "CRD_W26.DRV") == 0) std::memcpy(d.bytes, file.bytes.data(), sizeof d.bytes);
  return d;
}

// CRD_W26 with its table also as the second one, so that a slot holds two.
CardDriverFile TwoTables() {
  CardDriverFile d = DefaultW26();
  std::memcpy(d.bytes + CardDriverFile::kSecondSource, d.bytes + CardDriverFile::kFirstSource,
              CardDriverFile::kShortSourceBytes);
  d.bytes[CardDriverFile::kSecondBits] = 26;
  d.bytes[CardDriverFile::kSecondPresent] = 0;
  u16 sum = 0;
  CCardDrivers::Validate(d, &sum);
  d.bytes[CardDriverFile::kSum] = u8(sum);
  d.bytes[CardDriverFile::kSum + 1] = u8(sum >> 8);
  return d;
}

std::unique_ptr<ControllerHarness> MakeHarness() {
  FakeOptions options;
  options.devices = false;
  options.services = false;  // message 5 reaches no access object
  options.links = false;
  return std::make_unique<ControllerHarness>(options);
}

void BM_DecodeGoldenFrame(benchmark::State& state) {
  auto harness = MakeHarness();
  CCardDrivers drivers(16);
  drivers.LoadDriver(DefaultW26(), 0, false);
  const Frame frame = {0x17, 0x01, 0x1B, 0x18, 0x00};
  if (drivers.Decode(frame) != 0x0C0D80) state.SkipWithError("the golden frame did not decode");
  for (auto _ : state) benchmark::DoNotOptimize(drivers.Decode(frame));
}
BENCHMARK(BM_DecodeGoldenFrame);

void BM_DecodeNoMatchSixteenTablesPaired(benchmark::State& state) {
  auto harness = MakeHarness();
  {
    CController::WorkLockGuard work(harness->Controller());
    ControllerRecord record = harness->Controller().GetControllerRecord();
    record.pairedReaderPorts = 1;
    harness->Controller().SetControllerRecord(record, false);
  }
  CCardDrivers drivers(16);
  const CardDriverFile two = TwoTables();
  for (u8 slot = 0; slot < CCardDrivers::kSlots; ++slot) drivers.LoadDriver(two, slot, false);
  // 26 bits of zeros: the first parity holds and the second fails; inverted, the first fails
  // and fails again reversed.
  const Frame frame = {0x17};
  if (drivers.GetFirstSlotKind() != CCardDrivers::kKindWiegandTwo || drivers.Decode(frame) != 0)
    state.SkipWithError("the frame must reach every table and match none");
  CController::WorkLockGuard work(harness->Controller());
  for (auto _ : state) benchmark::DoNotOptimize(drivers.Decode(frame));
}
BENCHMARK(BM_DecodeNoMatchSixteenTablesPaired);

}  // namespace

BENCHMARK_MAIN();
