/*
 * Defines the shared factory table; its factories start out empty.
 */
#include "core/ControllerParts.h"

ControllerParts g_ControllerParts;
