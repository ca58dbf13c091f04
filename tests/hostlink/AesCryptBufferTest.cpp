/*
 * Tests AesCryptBuffer, which works on a buffer in place and returns the number of bytes
 * processed, or 0 for a call it refuses. Published single-block vectors, turned from hex into
 * bytes, fix the cipher itself in both directions. The other tests share one key and cover what
 * surrounds the cipher: zero padding up to a whole block, bytes past the padded end, refused
 * arguments, and a buffer of more than a megabyte.
 */
#include "hostlink/AesCryptBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Takes two digits per byte and drops an odd last digit: "0a1" gives the single byte 0x0A.
std::vector<u8> FromHex(const std::string& hex) {
  std::vector<u8> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<u8>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

struct KnownAnswer {
  const char* source;
  const char* key;
  const char* plain;
  const char* cipher;
};

class HostlinkAesKnownAnswer : public ::testing::TestWithParam<KnownAnswer> {};

TEST_P(HostlinkAesKnownAnswer, EnciphersAndDeciphersOneBlock) {
  const KnownAnswer& v = GetParam();
  std::vector<u8> key = FromHex(v.key), plain = FromHex(v.plain), cipher = FromHex(v.cipher);
  std::vector<u8> buffer = plain;
  EXPECT_EQ(AesCryptBuffer(kAesEncipher, buffer.data(), 16, key.data()), 16) << v.source;
  EXPECT_EQ(buffer, cipher) << v.source;
  // Deciphers the output of the call above in the same buffer, so the round trip has to restore
  // plain.
  EXPECT_EQ(AesCryptBuffer(kAesDecipher, buffer.data(), 16, key.data()), 16) << v.source;
  EXPECT_EQ(buffer, plain) << v.source;
}

INSTANTIATE_TEST_SUITE_P(
    Fips197, HostlinkAesKnownAnswer,
    ::testing::Values(KnownAnswer{"FIPS-197 C.1", "000102030405060708090a0b0c0d0e0f",
                                  "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
                      KnownAnswer{"FIPS-197 Appendix B", "2b7e151628aed2a6abf7158809cf4f3c",
                                  "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"}));

const std::vector<u8> kC1Key = FromHex("000102030405060708090a0b0c0d0e0f");

TEST(HostlinkAesBuffer, PartialBlockIsZeroPaddedAndNothingBeyondIsTouched) {
  // Expected ciphertext from AES-128-ECB over 01..11 followed by 15 zero bytes.
  std::vector<u8> buffer(40, 0xEE);
  // Only 17 of the 40 bytes are data. Bytes 17 to 31 still hold 0xEE, so the expected ciphertext
  // comes out only if the call zeroes the padding itself; bytes 32 to 39 are the guard.
  for (int i = 0; i < 17; ++i) buffer[i] = static_cast<u8>(i + 1);
  EXPECT_EQ(AesCryptBuffer(kAesEncipher, buffer.data(), 17, kC1Key.data()), 32);
  EXPECT_EQ(std::vector<u8>(buffer.begin(), buffer.begin() + 32),
            FromHex("0892085605be8f349f584af993df11f8346c2d68f8588c329c288f3a2fdcee08"));
  for (size_t i = 32; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << "guard byte " << i;

  // The length passed is the padded 32, since the 17 is stored nowhere; the padding comes back as
  // zeros.
  EXPECT_EQ(AesCryptBuffer(kAesDecipher, buffer.data(), 32, kC1Key.data()), 32);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(buffer[i], i + 1);
  for (int i = 17; i < 32; ++i) EXPECT_EQ(buffer[i], 0) << "pad byte " << i;
  for (size_t i = 32; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << "guard byte " << i;
}

struct Refusal {
  const char* name;
  i32 direction;
  i32 length;
};

class HostlinkAesRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(HostlinkAesRefusal, GivesZeroAndLeavesBufferUnchanged) {
  std::vector<u8> buffer(32, 0x5A);
  // The buffer has 32 bytes whatever length is claimed, so a refusal must come before any byte is
  // touched. INT32_MAX - 3 would round up to 2147483648, one more than an i32 holds.
  EXPECT_EQ(AesCryptBuffer(GetParam().direction, buffer.data(), GetParam().length, kC1Key.data()), 0);
  EXPECT_EQ(buffer, std::vector<u8>(32, 0x5A));
}

INSTANTIATE_TEST_SUITE_P(Cases, HostlinkAesRefusal,
                         ::testing::Values(Refusal{"Direction2", 2, 16}, Refusal{"DirectionMinus1", -1, 16},
                                           Refusal{"Length0", 0, 0}, Refusal{"LengthMinus1", 0, -1},
                                           // The padded length would not fit in an i32.
                                           Refusal{"LengthNearMax", 0, INT32_MAX - 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostlinkAesBuffer, LongBufferHasEveryBlockProcessed) {
  const i32 length = (1 << 20) + 5;
  const i32 padded = (1 << 20) + 16;
  // The zero fill matters: original then already holds the eleven padding bytes that follow the
  // data.
  std::vector<u8> buffer(padded + 16, 0);
  for (i32 i = 0; i < length; ++i) buffer[i] = static_cast<u8>(i * 7);
  std::vector<u8> original(buffer);

  ASSERT_EQ(AesCryptBuffer(kAesEncipher, buffer.data(), length, kC1Key.data()), padded);
  // Every block is enciphered on its own, the same way as a single block would be.
  for (i32 offset : {0, 65536 * 16, (1 << 20) - 16, 1 << 20}) {
    // Offset 1 << 20 is the padded last block, five data bytes and eleven zeros; the one 16 bytes
    // before it is the last full block.
    std::vector<u8> block(original.begin() + offset, original.begin() + offset + 16);
    AesCryptBuffer(kAesEncipher, block.data(), 16, kC1Key.data());
    EXPECT_EQ(0, std::memcmp(block.data(), buffer.data() + offset, 16)) << "block at " << offset;
  }
  ASSERT_EQ(AesCryptBuffer(kAesDecipher, buffer.data(), padded, kC1Key.data()), padded);
  // Compares the 16 bytes after the padded end as well, so a write beyond it would show.
  EXPECT_EQ(buffer, original);
}

}  // namespace
