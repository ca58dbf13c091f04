// The door's card state: the swipe queue, the pending first card and the processing watchdog.
#include "access/Door.h"

bool CDoor::QueueCardSwipe(const CardEntry& /*entry*/, u8 /*mode*/, u8 /*paired*/) { return false; }

void CDoor::ClearCardState() {}

void CDoor::ResetCardProcessing() {}

void CDoor::CancelPendingCard(u32 /*low*/, u32 /*high*/) {}

bool CDoor::CardHasLevel(const CardRecord& /*card*/, u8 /*mode*/, u8 /*value*/) const { return false; }

void CDoor::OnCardWatchdog() { StartSlot(kSlotWatchdog, kWatchdogPeriod); }
