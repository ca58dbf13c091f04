// The door contact: the door's alarm states and the opening timer.
#include "access/Door.h"

void CDoor::OnInputChanged(u16 /*input*/, u8 /*state*/) {}

void CDoor::StartOpenTimer(bool /*extended*/) {}

void CDoor::OnContactOpened() {}

void CDoor::OnContactClosed() {}

void CDoor::StopOpenTimer() {}

bool CDoor::IsOpenTimerRunning() const { return false; }

void CDoor::OnOpenTimerEnd() {}

void CDoor::EndPreAlarm() {}

void CDoor::EnterAlarmOnRelock() {}

void CDoor::ApplyContactConfig() {}
