// The shunts of the door contact and of the inputs the open door shunts.
#include "access/Door.h"

void CDoor::SetContactShunt(u8 /*on*/) {}

void CDoor::RefreshContactShunt() {}

bool CDoor::IsAlarmShunted(u32 /*linkCode*/) const { return false; }

void CDoor::UpdateContactShunt(u32 /*cause*/) {}

void CDoor::ShuntDoorInputs(bool /*on*/) {}

void CDoor::StartShuntTime() {}

void CDoor::OnShuntTimeEnd() {}

void CDoor::RefreshDoorInputShunts() {}
