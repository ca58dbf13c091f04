/*
 * Changes each half atomically and works out from its old value which bits really changed.
 */
#include "core/StatusWord.h"

StatusBits CStatusWord::Set(u32 low, u32 high) {
  StatusBits changed;
  // With 0x1 already set, Set(0x3) gets 0x1 back, and ~0x1 & 0x3 reports only 0x2.
  if (low) changed.low = ~low_.fetch_or(low) & low;
  if (high) changed.high = ~high_.fetch_or(high) & high;
  return changed;
}

StatusBits CStatusWord::Clear(u32 low, u32 high) {
  StatusBits changed;
  if (low) changed.low = low_.fetch_and(~low) & low;
  if (high) changed.high = high_.fetch_and(~high) & high;
  return changed;
}

StatusBits CStatusWord::ReplaceLow(u32 mask, u32 value) {
  // A failed exchange reloads current, so next is computed again before each retry.
  u32 current = low_.load();
  u32 next = (current & ~mask) | (value & mask);
  while (!low_.compare_exchange_weak(current, next)) next = (current & ~mask) | (value & mask);
  return StatusBits{current ^ next, 0};
}
