#pragma once
// The program's lock order. Every ranked lock has a rank and a name; a thread takes locks in
// rising rank only, so no two threads can each hold a lock the other waits for. Debug builds
// keep, per thread, the ranked locks it holds and stop the program with one line on stderr
// naming both locks when a thread takes (or tries) a lock whose rank is not above every one
// it holds; entering a held lock again is allowed. Release builds keep nothing.
#include "platform/Types.h"

namespace platform {

// Outermost lowest. The program names the ranks (core/LockRank.h); the platform only
// compares them.
enum class LockRank : u16;

// The debug output's lock: taken inside every other lock, so nothing is taken inside it.
inline constexpr LockRank kDebugOutputRank{0xFFFF};

class LockOrder {
 public:
  // Before the calling thread waits for or tries lock.
  static void CheckTake(const void* lock, LockRank rank, const char* name);
  // After it took lock (again).
  static void Taken(const void* lock, LockRank rank, const char* name);
  // As it lets go of lock once.
  static void Released(const void* lock);
};

#ifdef NDEBUG
inline void LockOrder::CheckTake(const void*, LockRank, const char*) {}
inline void LockOrder::Taken(const void*, LockRank, const char*) {}
inline void LockOrder::Released(const void*) {}
#endif

}  // namespace platform
