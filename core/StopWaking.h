#pragma once
// The end of a thread whose loop waits on its wake event: the stop flag set and the start
// gate opened (a thread never resumed still runs its body once), the event set every 10 ms
// until the body has returned, then the join. Called first by the owner's destructor.
#include "core/EventHandle.h"
#include "core/ThreadBase.h"
#include "platform/Event.h"

void StopWaking(CThreadBase& thread, CEventHandle& wake);
void StopWaking(CThreadBase& thread, platform::Event& wake);
