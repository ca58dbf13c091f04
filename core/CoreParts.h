#pragma once
// The factories of the controller's members that live in core/: the watchdog, the status
// indicator, the timer service and the status supervision. The process entry calls it before the controller is made.
#include "core/ControllerParts.h"

void RegisterCoreParts(ControllerParts& parts);
