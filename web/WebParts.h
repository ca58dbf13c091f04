#pragma once
// The factories of the controller's members that live in web/: the web side.
#include "core/ControllerParts.h"

void RegisterWebParts(ControllerParts& parts);
