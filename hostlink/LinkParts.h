#pragma once
// The factories of the controller's members that live in hostlink/: the host protocol, the serial and IP host links and the integration plug-ins.
#include "core/ControllerParts.h"

void RegisterLinkParts(ControllerParts& parts);
