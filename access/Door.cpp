#include "access/Door.h"

#include <cstring>

#include "access/AccessObjects.h"

CDoor::CDoor(u16 index) : index_(index) { AccessObjects::doors.Enter(index_, this); }

CDoor::~CDoor() { AccessObjects::doors.Leave(index_, this); }

void CDoor::GetRecord(u8* record) const { std::memcpy(record, record_.data(), kRecordBytes); }

void CDoor::SetRecord(const u8* record) { std::memcpy(record_.data(), record, kRecordBytes); }

bool CDoor::IsAlarmShunted(u32 linkCode) const {
  (void)linkCode;
  return false;
}

void CDoor::LogEvent(u32 code, u32 param) { (void)code, (void)param; }

void CDoor::OnInputChanged(u16 input, u8 state) { (void)input, (void)state; }
