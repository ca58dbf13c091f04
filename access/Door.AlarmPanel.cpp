// The door's alarm interface towards the intrusion panel: the panel's commands, the arm and
// postpone requests, and the requests sent to the panel.
#include "access/Door.h"

void CDoor::OnPanelEntryDelayStart(u32 /*area*/, u32 /*mask*/) {}

void CDoor::OnPanelDelayEnd(u32 /*area*/, u32 /*mask*/) {}

void CDoor::OnPanelExitDelayStart(u32 /*area*/, u32 /*mask*/) {}

void CDoor::SetPanelArmed(u8 /*state*/, u32 /*area*/, u32 /*mask*/) {}

void CDoor::SetPanelNotReady(u8 /*state*/, u32 /*area*/, u32 /*mask*/) {}

void CDoor::SetPanelInAlarm(u8 /*state*/, u32 /*area*/, u32 /*mask*/) {}

bool CDoor::IsAreaAlarmA() const { return false; }

bool CDoor::IsAreaAlarmB() const { return false; }

bool CDoor::PanelMatches(u32 /*area*/, u32 /*mask*/) const { return false; }

bool CDoor::IsPanelArmed() const { return false; }

void CDoor::RequestArm() {}

void CDoor::ProcessArmRequest() {}

void CDoor::ProcessPostponeRequest() {}

void CDoor::NotifyArmRequest(u32 /*user*/, u8 /*panelForm*/) {}

void CDoor::NotifyDisarmRequest(u32 /*user*/) {}
