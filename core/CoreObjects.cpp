/*
 * Holds the slot the event buffer enters itself in and leaves.
 */
#include "core/CoreObjects.h"

namespace CoreObjects {
CObjectSlot<CEventBuffer> eventBuffer;
}
