#pragma once
// The program's one cipher: AES-128 (FIPS-197) in ECB mode over a buffer, in place.
#include "platform/Types.h"

constexpr i32 kAesEncipher = 0;
constexpr i32 kAesDecipher = 1;
constexpr i32 kAesBlockSize = 16;
constexpr i32 kAesKeySize = 16;

// Enciphers (direction 0) or deciphers (1) length bytes of buffer with the 16-byte key. A
// last partial block is zero-padded and written back whole, so the buffer must have room up
// to the next multiple of 16; nothing beyond that is touched. Returns the padded length, or
// 0 with the buffer unchanged for another direction, a length <= 0, or a length whose padded
// form does not fit in an i32. Keeps no state; safe on several threads at once.
i32 AesCryptBuffer(i32 direction, void* buffer, i32 length, const u8* key);
