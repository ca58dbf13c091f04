/*
 * Turns the indicator's control requests into text messages for the current board, in the form
 * IndicatorLog::Apply reads after the leading word "indicator".
 */
#include "board/IndicatorModel.h"

#include <cstdio>
#include <string>

#include "platform/Board.h"
#include "platform/Errors.h"
#include "platform/LittleEndian.h"

namespace board {

u32 IndicatorModel::IoControl(u32 code, const void* in, u32 inSize, void* /*out*/, u32 /*outSize*/,
                              u32* /*returned*/) {
  if (code != kCodePattern && code != kCodeValue) return platform::kErrorNotSupported;
  if (!in) return platform::kErrorInvalidParameter;
  std::string message;
  if (code == kCodePattern) {
    if (inSize < 4 || inSize > kMaxPatternBytes || inSize % 4 != 0) return platform::kErrorInvalidParameter;
    message = "indicator pattern";
    for (u32 at = 0; at < inSize; at += 4) {
      char word[16];
      // The bytes F4 01 00 80 become " 800001F4"; its nine characters and the closing zero fit in
      // word.
      std::snprintf(word, sizeof word, " %08X", platform::LoadU32(static_cast<const u8*>(in) + at));
      message += word;
    }
  } else {
    if (inSize != 4) return platform::kErrorInvalidParameter;
    message = "indicator value " + std::to_string(platform::LoadU32(in));
  }
  // Without a current board the message is dropped and the request still succeeds.
  if (platform::Board* board = platform::CurrentBoard()) board->Send(message);
  return 0;
}

}  // namespace board
