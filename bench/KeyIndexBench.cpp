// The key index at 100,000 entries beside a sorted std::vector searched with
// std::lower_bound, measured in the same run: lookups, an insert into the full index, a
// fill in ascending order one Insert at a time beside the same fill of a sorted vector, and
// a fill in random order by InsertMany beside std::sort of the same entries (and, for
// scale, the same random fill one Insert at a time); and the index's file on \RamDisk\.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/KeyIndex.h"
#include "tests/support/TestBoard.h"

namespace {

constexpr u32 kEntries = 100000;

const std::vector<KeyEntry>& RandomEntries();

const std::vector<u64>& RandomKeys() {
  static const std::vector<u64> keys = [] {
    std::mt19937_64 random(588);
    std::vector<u64> k(kEntries);
    for (u64& key : k) key = random();
    return k;
  }();
  return keys;
}

CKeyIndex& FullIndex() {
  static CKeyIndex* index = [] {
    auto* i = new CKeyIndex(10000);
    for (u64 key : RandomKeys()) i->Insert(key, static_cast<u32>(key), false);
    return i;
  }();
  return *index;
}

const std::vector<KeyEntry>& RandomEntries() {
  static const std::vector<KeyEntry> entries = [] {
    std::vector<KeyEntry> e;
    for (u64 key : RandomKeys()) e.push_back(KeyEntry{key, static_cast<u32>(key)});
    return e;
  }();
  return entries;
}

bool KeyLess(const KeyEntry& a, const KeyEntry& b) { return a.key < b.key; }

std::vector<KeyEntry>& FullVector() {
  static std::vector<KeyEntry> entries = [] {
    std::vector<KeyEntry> e = RandomEntries();
    std::sort(e.begin(), e.end(), KeyLess);
    return e;
  }();
  return entries;
}

std::vector<KeyEntry>::iterator LowerBound(std::vector<KeyEntry>& entries, u64 key) {
  return std::lower_bound(entries.begin(), entries.end(), key,
                          [](const KeyEntry& e, u64 k) { return e.key < k; });
}

void KeyIndexFind(benchmark::State& state) {
  CKeyIndex& index = FullIndex();
  const auto& keys = RandomKeys();
  size_t i = 0;
  for (auto _ : state) {
    u32 value = 0;
    benchmark::DoNotOptimize(index.Find(keys[i++ % kEntries], &value));
  }
}
BENCHMARK(KeyIndexFind);

void VectorLowerBoundFind(benchmark::State& state) {
  auto& entries = FullVector();
  const auto& keys = RandomKeys();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(LowerBound(entries, keys[i++ % kEntries]));
}
BENCHMARK(VectorLowerBoundFind);

// A new key into the full index, then removed again.
void KeyIndexInsertNewKey(benchmark::State& state) {
  CKeyIndex& index = FullIndex();
  std::mt19937_64 random(7);
  for (auto _ : state) {
    u64 key = random() | 1;  // odd keys: almost never one of the stored ones
    index.Insert(key, 1, false);
    index.Remove(key);
  }
}
BENCHMARK(KeyIndexInsertNewKey);

void VectorInsertNewKey(benchmark::State& state) {
  auto& entries = FullVector();
  std::mt19937_64 random(7);
  for (auto _ : state) {
    u64 key = random() | 1;
    auto at = entries.insert(LowerBound(entries, key), KeyEntry{key, 1});
    entries.erase(at);
  }
}
BENCHMARK(VectorInsertNewKey);

void KeyIndexFillAscending(benchmark::State& state) {
  for (auto _ : state) {
    CKeyIndex index(10000);
    for (u64 key = 0; key < kEntries; ++key) index.Insert(key, 0, false);
    benchmark::DoNotOptimize(index.GetCount());
  }
}
BENCHMARK(KeyIndexFillAscending)->Unit(benchmark::kMillisecond);

void VectorFillAscending(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<KeyEntry> entries;
    entries.reserve(10000);
    for (u64 key = 0; key < kEntries; ++key) entries.insert(LowerBound(entries, key), KeyEntry{key, 0});
    benchmark::DoNotOptimize(entries.size());
  }
}
BENCHMARK(VectorFillAscending)->Unit(benchmark::kMillisecond);

void KeyIndexFillRandom(benchmark::State& state) {
  for (auto _ : state) {
    CKeyIndex index(10000);
    if (index.InsertMany(RandomEntries(), false) != CKeyIndex::kInsertDone) state.SkipWithError("not inserted");
    benchmark::DoNotOptimize(index.GetCount());
  }
}
BENCHMARK(KeyIndexFillRandom)->Unit(benchmark::kMillisecond);

// The reference for the random fill: a copy of the same entries sorted by key.
void VectorSortRandom(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<KeyEntry> entries = RandomEntries();
    std::sort(entries.begin(), entries.end(), KeyLess);
    benchmark::DoNotOptimize(entries.data());
  }
}
BENCHMARK(VectorSortRandom)->Unit(benchmark::kMillisecond);

void KeyIndexFillRandomOneByOne(benchmark::State& state) {
  for (auto _ : state) {
    CKeyIndex index(10000);
    for (const KeyEntry& entry : RandomEntries()) index.Insert(entry.key, entry.value, false);
    benchmark::DoNotOptimize(index.GetCount());
  }
}
BENCHMARK(KeyIndexFillRandomOneByOne)->Unit(benchmark::kMillisecond)->Iterations(3);

TestBoard& Board() {
  static TestBoard board;
  return board;
}

void KeyIndexSave(benchmark::State& state) {
  Board();
  CKeyIndex index(u"\\RamDisk\\CardSyncs.DAT", 10000);
  for (u64 key : RandomKeys()) index.Insert(key, 0, false);
  for (auto _ : state) benchmark::DoNotOptimize(index.WriteFile());
}
BENCHMARK(KeyIndexSave)->Unit(benchmark::kMillisecond);

void KeyIndexLoad(benchmark::State& state) {
  Board();
  {
    CKeyIndex index(u"\\RamDisk\\CardSyncs.DAT", 10000);
    for (u64 key : RandomKeys()) index.Insert(key, 0, false);
  }
  CKeyIndex index(u"\\RamDisk\\CardSyncs.DAT", 10000);
  for (auto _ : state) {
    index.Load();
    benchmark::DoNotOptimize(index.GetCount());
  }
  if (index.GetCount() != kEntries) state.SkipWithError("the file did not load");
}
BENCHMARK(KeyIndexLoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
