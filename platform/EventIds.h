#pragma once
// Events handed to a stream driver in an I/O-control block travel as 32-bit ids, never as
// pointers: the driver signals an id, and an id that is no longer registered signals nothing.
// Ids are not reused while registered.
#include "platform/Event.h"
#include "platform/Types.h"

namespace platform {

// A non-zero id for event (which stays shared with the caller); 0 for an invalid event.
u32 RegisterEventId(const Event& event);
void UnregisterEventId(u32 id);
// False for an id that is not registered.
bool SignalEventId(u32 id);

}  // namespace platform
