/*
 * Runs a table of small checks against a block pool, each on a pool of its own, so the block
 * counts start from zero. Together they fix the contract: sizes round up to 16, freed blocks of up
 * to 4096 bytes are kept for reuse and larger ones are released, and a refused request leaves
 * existing blocks as they were. Most checks go through GetBlockSize, which gives 0 for a block not
 * in use, and through the counts of used and kept blocks.
 */
#include "core/MemoryPool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

struct PoolCase {
  const char* name;
  std::function<void(CMemoryPool&)> check;
};

class CoreMemoryPool : public ::testing::TestWithParam<PoolCase> {};

TEST_P(CoreMemoryPool, Behaves) {
  CMemoryPool pool;
  GetParam().check(pool);
}

// Fills just the bytes asked for, so that leftovers or moved content can be recognised later. On a
// refusal the null is passed on for the caller to check.
u8* Filled(CMemoryPool& pool, u32 size, u8 value) {
  auto* block = static_cast<u8*>(pool.Alloc(size));
  if (block) std::memset(block, value, size);
  return block;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoreMemoryPool,
    ::testing::Values(
        PoolCase{"OneByteGivesSixteenAndIsReusedZeroed",
                 [](CMemoryPool& pool) {
                   u8* block = Filled(pool, 1, 0xAA);
                   ASSERT_NE(block, nullptr);
                   EXPECT_EQ(pool.GetBlockSize(block), 16u);
                   // Filled wrote one byte; the whole 16-byte block is dirtied here so that the
                   // check of byte 10 below can tell cleared bytes from untouched ones.
                   std::memset(block, 0xAA, 16);
                   pool.Free(block);
                   EXPECT_EQ(pool.GetBlockSize(block), 0u);
                   u8* again = static_cast<u8*>(pool.Alloc(10));
                   EXPECT_EQ(again, block);
                   for (int i = 0; i < 10; ++i) EXPECT_EQ(again[i], 0) << i;
                   EXPECT_EQ(again[10], 0xAA);  // only the bytes asked for are cleared
                   EXPECT_EQ(pool.GetBlockSize(again), 16u);
                 }},
        PoolCase{"KeepsUpTo4096AndReleasesLarger",
                 [](CMemoryPool& pool) {
                   void* kept = pool.Alloc(4096);
                   void* released = pool.Alloc(4097);
                   // 4097 rounds up to the next multiple of 16, 257 * 16 = 4112, which is past the
                   // limit for keeping a block.
                   EXPECT_EQ(pool.GetBlockSize(released), 4112u);
                   pool.Free(kept);
                   EXPECT_EQ(pool.GetKeptBlockCount(), 1u);
                   pool.Free(released);
                   EXPECT_EQ(pool.GetKeptBlockCount(), 1u);
                   EXPECT_EQ(pool.GetUsedBlockCount(), 0u);
                 }},
        PoolCase{"DoubleAndForeignFreeAreIgnored",
                 [](CMemoryPool& pool) {
                   void* block = pool.Alloc(32);
                   int local = 0;
                   pool.Free(block);
                   pool.Free(block);
                   pool.Free(&local);
                   pool.Free(nullptr);
                   EXPECT_EQ(pool.GetKeptBlockCount(), 1u);
                   // The block is handed out once, not twice.
                   EXPECT_EQ(pool.Alloc(32), block);
                   EXPECT_NE(pool.Alloc(32), block);
                 }},
        PoolCase{"ZeroAndUnroundableSizesGiveNull",
                 [](CMemoryPool& pool) {
                   EXPECT_EQ(pool.Alloc(0), nullptr);
                   // Rounding 0xFFFFFFF1 up to 16 would give 0x100000000, which does not fit in 32
                   // bits; wrapped to 0 it would pass as a tiny request.
                   EXPECT_EQ(pool.Alloc(0xFFFFFFF1u), nullptr);
                   EXPECT_EQ(pool.Alloc(0xFFFFFFFFu), nullptr);
                   EXPECT_EQ(pool.GetUsedBlockCount(), 0u);
                 }},
        PoolCase{"HeapRefusalKeepsNothing",
                 [](CMemoryPool& pool) {
                   pool.FailHeapRequests(1);
                   EXPECT_EQ(pool.Alloc(100), nullptr);
                   EXPECT_EQ(pool.GetUsedBlockCount(), 0u);
                   void* block = pool.Alloc(100);
                   EXPECT_NE(block, nullptr);
                   EXPECT_EQ(pool.GetUsedBlockCount(), 1u);
                 }},
        PoolCase{"ReallocWithinBlockGivesSamePointer",
                 [](CMemoryPool& pool) {
                   void* block = pool.Alloc(10);
                   // The 10 bytes live in a 16-byte block, so 12 still fits and nothing has to
                   // move. Shrinking stays in place too.
                   EXPECT_EQ(pool.Realloc(block, 10, 12), block);
                   EXPECT_EQ(pool.Realloc(block, 10, 5), block);
                 }},
        PoolCase{"ReallocZeroLengthGivesNullAndKeepsBlock",
                 [](CMemoryPool& pool) {
                   void* block = pool.Alloc(10);
                   // A zero for either the old or the new length is refused; unlike the C
                   // library's realloc with size 0, it does not free the block.
                   EXPECT_EQ(pool.Realloc(block, 0, 12), nullptr);
                   EXPECT_EQ(pool.Realloc(block, 10, 0), nullptr);
                   EXPECT_EQ(pool.GetBlockSize(block), 16u);
                 }},
        PoolCase{"ReallocOfNullAllocates",
                 [](CMemoryPool& pool) {
                   void* block = pool.Realloc(nullptr, 1, 40);
                   EXPECT_EQ(pool.GetBlockSize(block), 48u);
                 }},
        PoolCase{"ReallocOfForeignBlockGivesNull",
                 [](CMemoryPool& pool) {
                   u8 local[16] = {};
                   EXPECT_EQ(pool.Realloc(local, 16, 64), nullptr);
                   EXPECT_EQ(pool.GetUsedBlockCount(), 0u);
                 }},
        PoolCase{"ReallocGrowingKeepsContent",
                 [](CMemoryPool& pool) {
                   u8* block = Filled(pool, 16, 0x5C);
                   // 5000 rounds up to 5008 and cannot fit in 16 bytes, so the content moves to a
                   // new block. The used count of 1 afterwards shows that the old block was given
                   // back.
                   auto* grown = static_cast<u8*>(pool.Realloc(block, 16, 5000));
                   ASSERT_NE(grown, nullptr);
                   EXPECT_EQ(pool.GetBlockSize(grown), 5008u);
                   for (int i = 0; i < 16; ++i) EXPECT_EQ(grown[i], 0x5C) << i;
                   EXPECT_EQ(pool.GetUsedBlockCount(), 1u);
                   pool.Free(grown);
                   EXPECT_EQ(pool.GetUsedBlockCount(), 0u);
                 }},
        PoolCase{"ReallocHeapRefusalLeavesBlock",
                 [](CMemoryPool& pool) {
                   u8* block = Filled(pool, 16, 0x11);
                   pool.FailHeapRequests(1);
                   EXPECT_EQ(pool.Realloc(block, 16, 5000), nullptr);
                   // After a failed Realloc the caller still owns the old block with its content,
                   // so its pointer must not be overwritten with the null result.
                   EXPECT_EQ(pool.GetBlockSize(block), 16u);
                   EXPECT_EQ(block[15], 0x11);
                 }},
        PoolCase{"MostRecentlyFreedFittingBlockIsChosen",
                 [](CMemoryPool& pool) {
                   void* large = pool.Alloc(256);
                   void* small = pool.Alloc(16);
                   void* medium = pool.Alloc(64);
                   pool.Free(large);
                   pool.Free(medium);
                   pool.Free(small);  // newest, but too small for 40 bytes
                   // The search runs from the newest freed block to the oldest: 16 bytes is too
                   // small, 64 fits. The next request for 40 then takes the 256-byte block whole,
                   // since fit is all that counts, not closeness.
                   EXPECT_EQ(pool.Alloc(40), medium);
                   EXPECT_EQ(pool.Alloc(40), large);
                   EXPECT_EQ(pool.Alloc(16), small);
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
