#pragma once
// The factories of the controller's members that live in devices/: the microcontroller link,
// the on-board monitor, the power monitor and the clock chip's client.
#include "core/ControllerParts.h"

void RegisterDeviceParts(ControllerParts& parts);
