// An elevator door's floor object and the floor selected in its cab.
#include <new>

#include "access/Door.h"
#include "access/DoorFloors.h"

// A record applied again keeps the floors as they are: an operator's lock outlives it.
void CDoor::ApplyFloorConfig() {
  if (record_.hasFloors == 0) {
    floors_.reset();
    return;
  }
  if (!floors_) floors_.reset(new (std::nothrow) CDoorFloors(*this));
}

void CDoor::RestartAccessUnlock() { StartAccessUnlock(record_.unlockTime, kElementKeepExisting, kNoFloorGroup, {}); }

void CDoor::SetFloorSelection(u8 floor, u8 enabled) {
  selectedFloor_ = floor;
  selectionEnabled_ = enabled;
}
