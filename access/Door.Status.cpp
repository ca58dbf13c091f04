// The door's status: reader supervision, status records, host-set state and the alarm interface's calls.
#include "access/Door.h"

void CDoor::OnReaderStatus(u16 /*code*/, u8 /*value*/) {}

void CDoor::LogStatus(u8 /*disable*/, u8 /*floors*/, u8 /*shunt*/) {}

void CDoor::SetHostSetState(u32 state) { hostSetState_ = state; }

void CDoor::RefreshArmState() {}

void CDoor::StartEntryDelay(u32 /*user*/) {}

void CDoor::RequestArm() {}

void CDoor::ProcessArmRequest() {}

void CDoor::ProcessPostponeRequest() {}

void CDoor::NotifyArmRequest(u32 /*user*/, u8 /*panelForm*/) {}

void CDoor::OnAlarmDelayEnd() {}
