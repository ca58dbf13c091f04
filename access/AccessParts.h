#pragma once
// The factories of the controller's members that live in access/: the cards, readers, doors, inputs, outputs, relays, the access decision and the action definitions.
#include "core/ControllerParts.h"

void RegisterAccessParts(ControllerParts& parts);
