// Compiled as a source of access/: every layer below it is in view.
#include "core/ControllerParts.h"
#include "devices/DeviceParts.h"
#include "platform/Types.h"
