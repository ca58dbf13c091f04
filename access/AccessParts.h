#pragma once
// The factories of the controller's members that live in access/: the cards, readers, doors, inputs, outputs, relays and the access decision.
#include "core/ControllerParts.h"

void RegisterAccessParts(ControllerParts& parts);
