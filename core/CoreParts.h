#pragma once
// The factories of the controller's members that live in core/: the watchdog, the status
// indicator, the timer service, the event buffer, the NAND mirror and the status supervision.
#include "core/ControllerParts.h"

void RegisterCoreParts(ControllerParts& parts);
