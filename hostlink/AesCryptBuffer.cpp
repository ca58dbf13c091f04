/*
 * Enciphers or deciphers a buffer with AES-128, each 16-byte block on its own, so equal blocks
 * give equal results under one key. AesCryptBuffer expands the key once, then copies each block
 * into a local state, runs the ten rounds forwards or backwards and copies the state back. The
 * S-boxes are computed at compile time with the same field multiplication that MixColumns uses at
 * run time.
 */
#include "hostlink/AesCryptBuffer.h"

#include <array>
#include <cstring>

namespace {

constexpr int kRounds = 10;
constexpr int kScheduleBytes = kAesBlockSize * (kRounds + 1);

using Block = std::array<u8, kAesBlockSize>;

// Multiplication in GF(2^8) modulo x^8 + x^4 + x^3 + x + 1.
constexpr u8 Multiply(u8 a, u8 b) {
  // Shift and add, with 0x1B folded in whenever a bit leaves the top: for 0x80 times 2, a becomes
  // 0x1B before the set bit of b is reached, so the product is 0x1B.
  u8 product = 0;
  while (b) {
    if (b & 1) product ^= a;
    a = static_cast<u8>((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
    b >>= 1;
  }
  return product;
}

constexpr u8 RotateLeft(u8 x, int n) { return static_cast<u8>((x << n) | (x >> (8 - n))); }

// The S-box is derived as the standard defines it (multiplicative inverse, then the affine
// transformation) rather than typed in, so no table entry can be mistyped.
constexpr std::array<u8, 256> MakeSBox() {
  std::array<u8, 256> box{};
  for (int x = 0; x < 256; ++x) {
    // Zero has no inverse and keeps 0, which leaves only the constant 0x63 as its entry.
    u8 inverse = 0;
    if (x != 0) {
      // x^254 = x^-1 in GF(2^8).
      u8 power = 1;
      for (int i = 0; i < 254; ++i) power = Multiply(power, static_cast<u8>(x));
      inverse = power;
    }
    box[x] = static_cast<u8>(inverse ^ RotateLeft(inverse, 1) ^ RotateLeft(inverse, 2) ^
                             RotateLeft(inverse, 3) ^ RotateLeft(inverse, 4) ^ 0x63);
  }
  return box;
}

constexpr std::array<u8, 256> MakeInverseSBox(const std::array<u8, 256>& box) {
  std::array<u8, 256> inverse{};
  // The S-box maps no two inputs to the same value, so this loop fills every entry.
  for (int x = 0; x < 256; ++x) inverse[box[x]] = static_cast<u8>(x);
  return inverse;
}

constexpr std::array<u8, 256> kSBox = MakeSBox();
constexpr std::array<u8, 256> kInverseSBox = MakeInverseSBox(kSBox);
static_assert(kSBox[0x00] == 0x63 && kSBox[0x53] == 0xED && kSBox[0xFF] == 0x16);
static_assert(kInverseSBox[0x63] == 0x00);

// Key expansion for a 128-bit key: 11 round keys of 16 bytes.
void ExpandKey(const u8* key, u8* schedule) {
  std::memcpy(schedule, key, kAesKeySize);
  u8 rcon = 1;
  for (int i = 4; i < 4 * (kRounds + 1); ++i) {
    u8 word[4];
    std::memcpy(word, schedule + 4 * (i - 1), 4);
    if (i % 4 == 0) {
      // word[0] is overwritten by the next line but is still needed for word[3].
      u8 first = word[0];
      word[0] = static_cast<u8>(kSBox[word[1]] ^ rcon);
      word[1] = kSBox[word[2]];
      word[2] = kSBox[word[3]];
      word[3] = kSBox[first];
      // Doubling in the field matters after the eighth use: 0x80 becomes 0x1B, where a plain shift
      // would give 0.
      rcon = Multiply(rcon, 2);
    }
    for (int j = 0; j < 4; ++j) schedule[4 * i + j] = static_cast<u8>(schedule[4 * (i - 4) + j] ^ word[j]);
  }
}

// The state holds byte r of column c at r + 4c, which is the input's own byte order.
void AddRoundKey(Block& state, const u8* roundKey) {
  for (int i = 0; i < kAesBlockSize; ++i) state[i] ^= roundKey[i];
}

void SubBytes(Block& state, const std::array<u8, 256>& box) {
  for (u8& b : state) b = box[b];
}

// Row r moves left by r columns (right when inverse).
void ShiftRows(Block& state, bool inverse) {
  // A second block is needed because the moves within a row overlap. Byte 1 (row 1, column 0)
  // comes from byte 5 going forward and from byte 13 in the inverse.
  Block shifted;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      int from = inverse ? (c + 4 - r) % 4 : (c + r) % 4;
      shifted[r + 4 * c] = state[r + 4 * from];
    }
  state = shifted;
}

void MixColumns(Block& state, bool inverse) {
  // These are the first row of the matrix; each further row is the one above rotated right by one.
  const u8 m0 = inverse ? 0x0E : 0x02, m1 = inverse ? 0x0B : 0x03, m2 = inverse ? 0x0D : 0x01,
           m3 = inverse ? 0x09 : 0x01;
  for (int c = 0; c < 4; ++c) {
    u8* col = &state[4 * c];
    u8 a0 = col[0], a1 = col[1], a2 = col[2], a3 = col[3];
    col[0] = Multiply(a0, m0) ^ Multiply(a1, m1) ^ Multiply(a2, m2) ^ Multiply(a3, m3);
    col[1] = Multiply(a0, m3) ^ Multiply(a1, m0) ^ Multiply(a2, m1) ^ Multiply(a3, m2);
    col[2] = Multiply(a0, m2) ^ Multiply(a1, m3) ^ Multiply(a2, m0) ^ Multiply(a3, m1);
    col[3] = Multiply(a0, m1) ^ Multiply(a1, m2) ^ Multiply(a2, m3) ^ Multiply(a3, m0);
  }
}

void EncipherBlock(Block& state, const u8* schedule) {
  AddRoundKey(state, schedule);
  for (int round = 1; round < kRounds; ++round) {
    SubBytes(state, kSBox);
    ShiftRows(state, false);
    MixColumns(state, false);
    AddRoundKey(state, schedule + kAesBlockSize * round);
  }
  // The last round has no MixColumns, which is why DecipherBlock starts without its inverse.
  SubBytes(state, kSBox);
  ShiftRows(state, false);
  AddRoundKey(state, schedule + kAesBlockSize * kRounds);
}

void DecipherBlock(Block& state, const u8* schedule) {
  AddRoundKey(state, schedule + kAesBlockSize * kRounds);
  for (int round = kRounds - 1; round > 0; --round) {
    ShiftRows(state, true);
    SubBytes(state, kInverseSBox);
    // The key is removed before the inverse MixColumns, exactly undoing the enciphering order, so
    // both directions can use the same schedule.
    AddRoundKey(state, schedule + kAesBlockSize * round);
    MixColumns(state, true);
  }
  ShiftRows(state, true);
  SubBytes(state, kInverseSBox);
  AddRoundKey(state, schedule);
}

}  // namespace

i32 AesCryptBuffer(i32 direction, void* buffer, i32 length, const u8* key) {
  if (direction != kAesEncipher && direction != kAesDecipher) return 0;
  if (length <= 0 || !buffer || !key) return 0;
  // The sum is taken in 64 bits because a length near INT32_MAX would overflow in 32. A length of
  // 17 gives 32.
  i64 padded = (static_cast<i64>(length) + kAesBlockSize - 1) / kAesBlockSize * kAesBlockSize;
  if (padded > INT32_MAX) return 0;

  u8 schedule[kScheduleBytes];
  ExpandKey(key, schedule);
  auto* bytes = static_cast<u8*>(buffer);
  for (i64 offset = 0; offset < length; offset += kAesBlockSize) {
    // The last partial block is taken with zeros after the given bytes.
    Block state{};
    i64 take = length - offset < kAesBlockSize ? length - offset : kAesBlockSize;
    std::memcpy(state.data(), bytes + offset, static_cast<size_t>(take));
    if (direction == kAesEncipher) EncipherBlock(state, schedule);
    else DecipherBlock(state, schedule);
    std::memcpy(bytes + offset, state.data(), kAesBlockSize);
  }
  return static_cast<i32>(padded);
}
