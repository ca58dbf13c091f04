// The door's alarm interface: the armed state and its changes, the exit and entry delays, the
// alarm inputs and the two alarm outputs.
#include "access/Door.h"

void CDoor::RefreshArmState() {}

void CDoor::RefreshAlarmInputs() {}

void CDoor::StartEntryDelay(u32 /*user*/) {}

void CDoor::OnAlarmDelayEnd() {}
