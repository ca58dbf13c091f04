// The door's lock: who holds it unlocked, the drive of its output and the access and operator unlocks.
#include "access/Door.h"

void CDoor::OperatorUnlock(u16 /*time*/, u8 /*mode*/, u16 /*element*/, u8 /*floorGroup*/) {}

void CDoor::ApplyUnlockCommand(u8 /*on*/, u8 /*kind*/, u8 /*floorGroup*/, u16 /*element*/) {}

void CDoor::SetAccessUnlock(u8 /*on*/, u16 /*time*/, u16 /*element*/, u8 /*floorGroup*/,
                            std::span<const u8> /*levels*/) {}

void CDoor::ReturnToSchedule() {}

void CDoor::ResetAllLockOutputs() {}

void CDoor::DriveLock(u8 /*unlocked*/, u8 /*cause*/) {}

u8 CDoor::GetUnlockSource() const { return 0; }

void CDoor::SuppressNextDoorState() {}

void CDoor::SetManualUnlock(u8 /*on*/, u8 /*floorGroup*/) {}

void CDoor::ResetLockOutput() {}

u8 CDoor::EvaluateLock(bool /*stateOnly*/) { return 0; }

void CDoor::OutputLock(bool /*unlocked*/) {}

void CDoor::WriteDoorState(u8 /*cause*/, bool /*unlocked*/) {}

void CDoor::StartAccessUnlock(u16 /*time*/, u16 /*element*/, u8 /*floorGroup*/, std::span<const u8> /*levels*/) {}

void CDoor::StartRelockHold() {}

void CDoor::OnAccessTimeEnd() {}

void CDoor::OnOperatorUnlockEnd() {}

void CDoor::NotifyPanelsOfLock(bool /*unlocked*/) {}
