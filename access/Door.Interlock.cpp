// The interlock: doors of one group that block each other, and the host's interlock hold.
#include "access/Door.h"

bool CDoor::IsInterlocked() const { return false; }

void CDoor::SetInterlockHold() {}

void CDoor::ClearInterlockHold() {}

void CDoor::OnInterlockInput(bool /*active*/) {}

void CDoor::OnInterlockHoldEnd() {}
