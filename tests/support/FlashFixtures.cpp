/*
 * Makes signature blocks, intact or damaged in one chosen way, and stores them as files in a test
 * board's folder. Each starts as a valid block built from the configuration, and a failed build
 * throws, so a test never runs on a half-made block.
 */
#include "tests/support/FlashFixtures.h"

#include <stdexcept>
#include <string>

#include "board/FlashBlocks.h"
#include "platform/LittleEndian.h"

board::SignatureImage MakeSignature(SignatureVariant variant, const platform::BoardConf& conf) {
  board::SignatureImage block{};
  std::string error;
  if (!board::BuildSignatureBlock(conf, &block, &error)) throw std::runtime_error(error);
  u8* bytes = block.data();
  switch (variant) {
    case SignatureVariant::Valid:
    case SignatureVariant::Erased: break;
    case SignatureVariant::SumOffByOne:
      platform::StoreU32(bytes + kSignatureSumOffset, SignatureByteSum(bytes) + 1);
      break;
    case SignatureVariant::WrongMarker:
      bytes[kSignatureMarkerOffset + 3] ^= 0x01;
      // Summed after the marker byte is flipped, so the sum matches and only the marker is wrong.
      platform::StoreU32(bytes + kSignatureSumOffset, SignatureByteSum(bytes));
      break;
  }
  return block;
}

board::SignatureImage WriteSignature(const TestBoard& testBoard, SignatureVariant variant,
                                     const platform::BoardConf& conf) {
  board::SignatureImage block = MakeSignature(variant, conf);
  std::filesystem::path file = board::FlashBlocks(testBoard.Folder()).BlockFile(platform::kTagSignature);
  if (variant == SignatureVariant::Erased) {
    std::filesystem::remove(file);
  } else {
    testBoard.WriteHostFile(std::filesystem::relative(file, testBoard.Folder()),
                            std::string(reinterpret_cast<const char*>(block.data()), block.size()));
  }
  // For Erased this is the undamaged block, although no file holds it.
  return block;
}

std::string MakeHeaderedBlock(u32 lengthAt8, u32 size, char fill) {
  std::string block(size, fill);
  // The field fills bytes 8 to 11, so a smaller block stays pure fill. lengthAt8 is not compared
  // with size.
  if (size >= 12) platform::StoreU32(block.data() + 8, lengthAt8);
  return block;
}
