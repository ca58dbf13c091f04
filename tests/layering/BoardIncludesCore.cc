// Compiled as a source of board/: the simulated board sees the platform alone.
#include "core/ControllerParts.h"
