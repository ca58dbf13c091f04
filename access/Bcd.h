#pragma once
// Binary numbers as eight packed BCD digits, the least significant digit in the low nibble:
// the form in which PINs are stored with the cards and compared with the digits keyed in.
#include "platform/Types.h"

// Only the eight lowest decimal digits fit: the value is taken modulo 10^8.
constexpr u32 BinaryToBcd(u32 value) {
  u32 bcd = 0;
  for (u32 shift = 0; shift < 32; shift += 4) {
    bcd |= (value % 10) << shift;
    value /= 10;
  }
  return bcd;
}

// A nibble above 9 (never written by BinaryToBcd) counts with its own value.
constexpr u32 BcdToBinary(u32 bcd) {
  u32 value = 0;
  for (int shift = 28; shift >= 0; shift -= 4) value = value * 10 + ((bcd >> shift) & 0xF);
  return value;
}

static_assert(BinaryToBcd(12345) == 0x00012345 && BcdToBinary(0x00012345) == 12345);
static_assert(BinaryToBcd(123456789) == 0x23456789);
