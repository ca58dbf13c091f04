#pragma once
// The last entries of a model's log (commands, channel changes, power requests), oldest
// first. A board that runs for hours keeps only the newest ones instead of growing.
#include <cstddef>
#include <utility>
#include <vector>

namespace board {

template <typename Entry, size_t Capacity = 256>
class RecentLog {
 public:
  static constexpr size_t kCapacity = Capacity;

  // Once full, each entry takes the place of the oldest.
  void Push(Entry entry) {
    if (entries_.size() < Capacity) {
      entries_.push_back(std::move(entry));
      return;
    }
    entries_[oldest_] = std::move(entry);
    oldest_ = (oldest_ + 1) % Capacity;
  }

  std::vector<Entry> Entries() const {
    std::vector<Entry> ordered(entries_.begin() + std::ptrdiff_t(oldest_), entries_.end());
    ordered.insert(ordered.end(), entries_.begin(), entries_.begin() + std::ptrdiff_t(oldest_));
    return ordered;
  }

  size_t Size() const { return entries_.size(); }

  void Clear() {
    entries_.clear();
    oldest_ = 0;
  }

 private:
  std::vector<Entry> entries_;
  size_t oldest_ = 0;  // where the oldest entry lies once the log is full
};

}  // namespace board
