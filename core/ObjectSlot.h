#pragma once
// The slot through which the program reaches one object the controller owns, by its concrete
// class: the object enters its slot in its constructor and leaves it in its destructor, so
// the slot is null whenever the object is absent. Any thread reads a slot; what the object
// then allows is its own rule (most are controller-owned: controller thread or work lock).
#include <array>
#include <atomic>
#include <cstddef>

template <class T>
class CObjectSlot {
 public:
  T* Get() const { return object_.load(); }
  void Enter(T* object) { object_.store(object); }
  // Only the object in the slot empties it: a second object made beside it (a test's)
  // leaves the slot to the one the program uses.
  void Leave(T* object) { object_.compare_exchange_strong(object, nullptr); }

 private:
  std::atomic<T*> object_{nullptr};
};

// Numbered objects (doors, readers, ...): a number outside 0..N-1 finds nothing.
template <class T, std::size_t N>
class CObjectSlots {
 public:
  T* Get(int n) const { return n >= 0 && std::size_t(n) < N ? slots_[std::size_t(n)].Get() : nullptr; }
  void Enter(int n, T* object) {
    if (n >= 0 && std::size_t(n) < N) slots_[std::size_t(n)].Enter(object);
  }
  void Leave(int n, T* object) {
    if (n >= 0 && std::size_t(n) < N) slots_[std::size_t(n)].Leave(object);
  }

 private:
  std::array<CObjectSlot<T>, N> slots_;
};
