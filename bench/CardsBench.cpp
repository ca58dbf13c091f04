// The card database at 100,000 cards of random numbers beside a plain sorted std::vector of
// the same records searched with std::lower_bound, measured in the same run: a look-up, a
// store of a known card, a store of a new card into 99,999 (then deleted and freed), the PIN
// search at its worst (no card has the PIN), and Cards.DAT saved and loaded on \RamDisk\.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "access/Cards.h"
#include "tests/support/TestBoard.h"

namespace {

constexpr u32 kCards = CCards::kMaxCards;
constexpr u32 kAbsentPin = 0xFFFFFFFF;  // never a BCD PIN

TestBoard& Board() {
  static TestBoard board;
  return board;
}

// Built once from a fixed seed, so each run measures the same cards. Their order is random, which
// makes look-ups in index order jump about the sorted data. The PINs are 0 to 99,999, so
// kAbsentPin matches none.
const std::vector<CardRecord>& RandomCards() {
  static const std::vector<CardRecord> cards = [] {
    std::mt19937_64 random(588);
    std::vector<CardRecord> records(kCards);
    for (u32 i = 0; i < kCards; ++i) {
      records[i] = CardRecord{};
      // Clearing bit 0 and setting bit 1 turns 5 into 4 and then 6. The store-new benchmarks rely
      // on this: their odd numbers can never equal one of these.
      records[i].number = (random() & ~u64(1)) | 2;  // even and never 0: an odd number is never stored
      records[i].pin = i;
      records[i].level = 1;
    }
    return records;
  }();
  return cards;
}

u64 NumberAt(size_t i) { return u64(RandomCards()[i % kCards].number); }

// One database shared by the benchmarks, so whoever takes a card out must put it back. The board
// is created before the first CCards, and the database is never deleted.
CCards& FullCards() {
  static CCards* cards = [] {
    Board();
    auto* c = new CCards;
    for (const CardRecord& record : RandomCards()) c->Store(record, 0, false, false);
    return c;
  }();
  return *cards;
}

// Compares as unsigned, as LowerBound does; about half of the random numbers have the top bit set,
// and a signed order would place those first and break the search.
bool NumberLess(const CardRecord& a, const CardRecord& b) { return u64(a.number) < u64(b.number); }

std::vector<CardRecord>& SortedCards() {
  static std::vector<CardRecord> cards = [] {
    std::vector<CardRecord> c = RandomCards();
    std::sort(c.begin(), c.end(), NumberLess);
    return c;
  }();
  return cards;
}

std::vector<CardRecord>::iterator LowerBound(std::vector<CardRecord>& cards, u64 number) {
  return std::lower_bound(cards.begin(), cards.end(), number,
                          [](const CardRecord& c, u64 n) { return u64(c.number) < n; });
}

void CardsFind(benchmark::State& state) {
  // The first call builds the database, so it is made ahead of the timed loop.
  CCards& cards = FullCards();
  size_t i = 0;
  for (auto _ : state) {
    const u64 number = NumberAt(i++);
    // The number is passed as its low and high 32 bits: 0x100000002 goes in as 2 and 1.
    CardEntry* entry = nullptr;
    benchmark::DoNotOptimize(cards.Find(u32(number), u32(number >> 32), &entry));
  }
}
BENCHMARK(CardsFind);

void VectorFind(benchmark::State& state) {
  auto& cards = SortedCards();
  size_t i = 0;
  // No check for equality or for the end is needed, since each number looked up is in the vector.
  for (auto _ : state) benchmark::DoNotOptimize(LowerBound(cards, NumberAt(i++)));
}
BENCHMARK(VectorFind);

void CardsStoreKnown(benchmark::State& state) {
  CCards& cards = FullCards();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(cards.Store(RandomCards()[i++ % kCards], 15, false, false));
}
BENCHMARK(CardsStoreKnown);

void VectorStoreKnown(benchmark::State& state) {
  auto& cards = SortedCards();
  size_t i = 0;
  for (auto _ : state) {
    const CardRecord& record = RandomCards()[i++ % kCards];
    auto at = LowerBound(cards, u64(record.number));
    // The record found has the same number as the one copied over it, so the vector stays sorted.
    std::memcpy(&*at, &record, sizeof record);
    benchmark::DoNotOptimize(&*at);
  }
}
BENCHMARK(VectorStoreKnown);

// One card out, so the new one goes into 99,999; it is deleted and freed again each time.
void CardsStoreNew(benchmark::State& state) {
  CCards& cards = FullCards();
  const u64 out = NumberAt(kCards / 2);
  // Removing the card at index 50,000 makes room in the full database. This happens before the
  // loop and is not timed, unlike the delete and free inside it.
  cards.Delete(u32(out), u32(out >> 32));
  cards.FreeRemoved();
  std::mt19937_64 random(7);
  CardRecord record{};
  for (auto _ : state) {
    record.number = random() | 1;
    benchmark::DoNotOptimize(cards.Store(record, 0, false, false));
    cards.Delete(u32(record.number), u32(record.number >> 32));
    cards.FreeRemoved();
  }
  // Puts the removed card back, as the benchmark library may call this function several times and
  // the others expect all 100,000 cards.
  cards.Store(RandomCards()[kCards / 2], 0, false, false);
}
BENCHMARK(CardsStoreNew);

void VectorStoreNew(benchmark::State& state) {
  auto& cards = SortedCards();
  std::mt19937_64 random(7);
  CardRecord record{};
  for (auto _ : state) {
    record.number = random() | 1;
    // An insertion shifts every record behind its place and the erase shifts them back, so both
    // moves are timed. Erasing keeps the capacity, so only the first insertion can reallocate.
    auto at = cards.insert(LowerBound(cards, u64(record.number)), record);
    cards.erase(at);
  }
}
BENCHMARK(VectorStoreNew);

void CardsFindByPinWorst(benchmark::State& state) {
  CCards& cards = FullCards();
  for (auto _ : state) benchmark::DoNotOptimize(cards.FindByPin(kAbsentPin));
}
BENCHMARK(CardsFindByPinWorst)->Unit(benchmark::kMillisecond);

void VectorFindByPinWorst(benchmark::State& state) {
  auto& cards = SortedCards();
  for (auto _ : state) {
    // With no match the scan reads all 100,000 records.
    benchmark::DoNotOptimize(
        std::find_if(cards.begin(), cards.end(), [](const CardRecord& c) { return u32(c.pin) == kAbsentPin; }));
  }
}
BENCHMARK(VectorFindByPinWorst)->Unit(benchmark::kMillisecond);

void CardsSaveTable(benchmark::State& state) {
  CCards& cards = FullCards();
  for (auto _ : state)
    if (!cards.SaveTable()) state.SkipWithError("Cards.DAT not written");
}
BENCHMARK(CardsSaveTable)->Unit(benchmark::kMillisecond);

void CardsLoadTable(benchmark::State& state) {
  // Saves first, so the load has its file even when this benchmark is run alone through a filter.
  if (!FullCards().SaveTable()) state.SkipWithError("Cards.DAT not written");
  for (auto _ : state) {
    // Constructing and deleting the database stay outside the timing, leaving only LoadTable and
    // the count check, which also catches a load that succeeds with too few cards.
    state.PauseTiming();
    auto* cards = new CCards;
    state.ResumeTiming();
    if (!cards->LoadTable() || cards->GetCount() != kCards) state.SkipWithError("Cards.DAT did not load");
    state.PauseTiming();
    delete cards;
    state.ResumeTiming();
  }
}
BENCHMARK(CardsLoadTable)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
