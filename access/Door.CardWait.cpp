// The door's wait for a second card, its time-out, and the timers an access decision ends.
#include "access/Door.h"

void CDoor::StartCardWait() {}

void CDoor::StopCardWait() {}

void CDoor::CancelAccessTimers() {}

void CDoor::OnCardWaitTimeout() {}

void CDoor::ClearSwipeQueue() {}
