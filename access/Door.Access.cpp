// The door's side of the access decision: which requests it takes in its state, whether it
// is held unlocked, and the levels a card has at it.
#include "access/Door.h"

bool CDoor::AcceptsRequest(u16 /*code*/) const { return record_.defined != 0; }

bool CDoor::IsHeldUnlocked() const { return false; }

bool CDoor::HasCountingLevel(const CardRecord& /*card*/) const { return false; }

u8 CDoor::GetCardLevel(const CardRecord& /*card*/) const { return 0; }

u8 CDoor::GetCardLevels(const CardRecord& /*card*/, std::span<u8, CardRecord::kLevels> /*levels*/) const { return 0; }
