// The grant, the second card of a two-card door, and the end of an access cycle.
#include "access/Access.h"
#include "access/Door.h"

void CAccess::GrantAccess(u16 /*door*/, u16 /*reason*/, u8 /*level*/, std::span<const u8> /*levels*/) {}

void CAccess::OnDoorPassage(u16 /*door*/, bool /*passed*/) {}

bool CAccess::CheckPendingCards(u16 /*door*/) { return true; }

bool CAccess::DecideSecondCard(u16 /*door*/, CardEntry& /*entry*/, u16 /*reason*/, u8 /*paired*/) { return true; }

u8 CAccess::FloorGroupFor(u16 /*door*/, u8 /*level*/, std::span<const u8> /*levels*/,
                          std::array<u8, CardRecord::kLevels>& /*list*/) const {
  return CDoor::kNoFloorGroup;
}
