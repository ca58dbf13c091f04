#pragma once
// The objects of core/ that the controller owns, by their concrete classes, for callers in
// core/ and the folders above it; null while absent.
#include "core/ObjectSlot.h"

class CEventBuffer;

namespace CoreObjects {
extern CObjectSlot<CEventBuffer> eventBuffer;
}

inline CEventBuffer* EventBufferObject() { return CoreObjects::eventBuffer.Get(); }
