// The flash files as a boot finds them: each one without its block's form is named.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "board/FlashBlocks.h"
#include "tests/support/FlashFixtures.h"

namespace {

// The string is built from the block's two ends and not from a C string, so zero bytes inside the
// block are kept.
std::string Bytes(const board::SignatureImage& block) { return std::string(block.begin(), block.end()); }

// The problem is given without the leading path, which the test adds: "flash/PCBD.bin " and then
// the text.
struct BlockCase {
  const char* file;
  std::string bytes;
  const char* problem;  // empty: none
};

TEST(FlashBlocksCheck, AFileWithoutItsBlocksFormIsNamed) {
  const std::string valid = Bytes(MakeSignature(SignatureVariant::Valid));
  // PCBD.bin has a fixed size of 1024, so two bytes added make 1026. The size of LPPA.bin follows
  // from its header: 512 bytes of header and 100 of data make 612, and the second argument is how
  // many bytes the file really gets.
  const BlockCase cases[] = {
      {"PCBD.bin", valid, ""},
      {"PCBD.bin", "", "is empty: the block reads as erased"},
      {"PCBD.bin", valid.substr(0, 100), "holds 100 of its 1024 bytes: the rest reads as erased"},
      {"PCBD.bin", valid + "xx", "holds 1026 bytes, more than its 1024: only those are read"},
      {"PCBD.bin", std::string(1024, 'g'), "is not a sealed signature block (marker or sum): it is read as it is"},
      {"PCBD.bin", Bytes(MakeSignature(SignatureVariant::SumOffByOne)),
       "is not a sealed signature block (marker or sum): it is read as it is"},
      {"LPPA.bin", MakeHeaderedBlock(100, 612, 'a'), ""},
      {"LPPA.bin", MakeHeaderedBlock(100, 600, 'a'), "holds 600 of its 612 bytes: the rest reads as erased"},
      {"LPPA.bin", MakeHeaderedBlock(100, 700, 'a'), "holds 700 bytes, more than its 612: only those are read"},
      {"CEIM.bin", std::string(300, 'c'), "holds 300 bytes, less than its 512-byte header: the rest reads as erased"},
      {"CEIM.bin", "", "is empty: the block reads as erased"},
      {"IPSC.bin", std::string(10, 'i'), ""},  // written at any size up to the block's
      {"IPSC.bin", "", ""},
      {"RPPI.bin", std::string(65537, 'r'), "holds 65537 bytes, more than its block's 65536: only those are read"},
  };
  for (const auto& c : cases) {
    TestBoard board;
    board.WriteHostFile(std::string("flash/") + c.file, c.bytes);
    std::vector<std::string> expected;
    if (c.problem[0]) expected.push_back(std::string("flash/") + c.file + " " + c.problem);
    std::vector<std::string> found = board::FlashBlocks(board.Folder()).Check();
    // Only findings that begin with this file's path are kept, so whatever Check says of other
    // flash files does not count. rfind from position 0 can match at the very start alone.
    std::erase_if(found, [&](const std::string& text) { return text.rfind(std::string("flash/") + c.file, 0) != 0; });
    EXPECT_EQ(found, expected) << c.file << " of " << c.bytes.size() << " bytes";
  }
}

// A missing file differs from an empty one: an empty PCBD.bin is named in the table above, while a
// missing flash folder gives no finding at all.
TEST(FlashBlocksCheck, AMissingBlockIsErasedNotDamaged) {
  TestBoard board;
  std::filesystem::remove_all(board.Host("flash"));
  EXPECT_TRUE(board::FlashBlocks(board.Folder()).Check().empty());
}

TEST(FlashBlocksCheck, AFolderInPlaceOfABlockIsNamed) {
  TestBoard board;
  // This relies on a new TestBoard having no PCBD.bin, as create_directories fails where a file
  // already has the name.
  std::filesystem::create_directories(board.Host("flash/PCBD.bin"));
  // Here the whole list is compared, so nothing else in the flash of a new TestBoard may be
  // reported.
  EXPECT_EQ(board::FlashBlocks(board.Folder()).Check(),
            std::vector<std::string>{"flash/PCBD.bin is not a file: reading the block fails"});
}

}  // namespace
