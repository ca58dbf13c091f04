#pragma once
// The card-format drivers of a new board's base image (\Windows\CRD_W26.DRV and the others),
// generated at build time from resources/drivers/default-drivers.txt.
#include <span>

#include "platform/Types.h"

namespace board {

struct DefaultDriver {
  const char* name;  // the file name in vol/Windows/
  std::span<const u8> bytes;
};

std::span<const DefaultDriver> DefaultDrivers();

}  // namespace board
