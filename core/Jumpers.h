#pragma once
// The jumpers as the boot loader found them (registry values of 0 mean fitted).
#include "platform/Types.h"

inline constexpr u32 kJumperJp3Fitted = 0x10;
inline constexpr u32 kJumperJp2Fitted = 0x20;

// The fitted jumpers' bits; none when the controller's key cannot be read.
u32 FittedJumpers();
