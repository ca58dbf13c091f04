// The door's two request-to-exit inputs and their cycle.
#include "access/Door.h"

bool CDoor::IsInRexCycle() const { return false; }

void CDoor::OnRexInput(u8 /*k*/, bool /*active*/) {}

void CDoor::ProcessRex(u8 /*k*/, bool /*reported*/) {}

bool CDoor::IsRexShuntOnly() const { return false; }

void CDoor::OnRexTimeEnd() {}

void CDoor::EndRexCycle() {}

void CDoor::OnClosedInRexCycle() {}

void CDoor::OnRexCycleOpened() {}

void CDoor::ApplyRexConfig() {}
