// The door's unlock schedules and the first-person-in rule.
#include "access/Door.h"

void CDoor::SetScheduleUnlock(u8 /*on*/, u8 /*floorGroup*/, u8 /*schedule*/) {}

void CDoor::UpdateScheduleUnlock(u8 /*schedule*/, bool /*force*/) {}

void CDoor::ReapplyScheduleUnlock() {}

bool CDoor::IsUnlockScheduleNear() const { return false; }

u8 CDoor::ActiveUnlockSchedule() const { return 0; }

void CDoor::ApplyFirstPersonIn() {}
