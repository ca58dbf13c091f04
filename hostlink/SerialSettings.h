#pragma once
// The settings of a serial host link, as stored in its table file (SerialLink1.DAT, table 2;
// SerialLink3.DAT, table 3) and as the frame layer keeps them.
#include <cstddef>

#include "platform/Types.h"

#pragma pack(push, 1)
struct SerialSettings {
  u8 rateIndex;      // into the eight-entry rate table
  u8 spare;
  u16 firstTimeout;  // 10 ms steps; also the restart time-out after a bad frame
  u16 secondTimeout;
  u16 thirdTimeout;
};
#pragma pack(pop)

static_assert(sizeof(SerialSettings) == 8);
static_assert(offsetof(SerialSettings, firstTimeout) == 2 && offsetof(SerialSettings, thirdTimeout) == 6);
