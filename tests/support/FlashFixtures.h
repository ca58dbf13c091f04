#pragma once
// Flash contents for in-process tests: signature blocks as a board may hold them, and
// blocks with a length header.
#include "board/FlashDefaults.h"
#include "core/SignatureBlock.h"
#include "platform/BoardConf.h"
#include "tests/support/TestBoard.h"

enum class SignatureVariant {
  Valid,        // from the board's configuration, sealed
  SumOffByOne,  // the stored sum one above the bytes' sum
  WrongMarker,  // the marker's last byte changed, the sum made to fit
  Erased,       // no flash/PCBD.bin
};

// The block of variant for conf (board.conf's defaults when empty).
board::SignatureImage MakeSignature(SignatureVariant variant, const platform::BoardConf& conf = {});
// Puts it in the board's flash (Erased removes the file); returns what was written.
board::SignatureImage WriteSignature(const TestBoard& testBoard, SignatureVariant variant,
                                     const platform::BoardConf& conf = {});

// size bytes of fill whose u32 at offset 8 is lengthAt8 (a header's length field).
std::string MakeHeaderedBlock(u32 lengthAt8, u32 size, char fill);
