// The card path: the first checks of a card read, its status, its rights at the door and the
// decision's last steps before a grant.
#include "access/Access.h"
#include "access/DoorRecords.h"

void CAccess::OnCardRead(u16 /*door*/, u32 /*low*/, u32 /*high*/, u8 /*paired*/) {}

bool CAccess::CheckCardStatus(u16 /*door*/, CardEntry& /*entry*/, u16 /*reason*/, u8 /*paired*/) { return true; }

void CAccess::CheckAccessRights(u16 /*door*/, CardEntry& /*entry*/, u16 /*reason*/, u8 /*paired*/) {}

void CAccess::Decide(u16 /*door*/, CardEntry& /*entry*/, u16 /*reason*/, u8 /*level*/, u8 /*paired*/,
                     std::span<const u8> /*levels*/) {}

void CAccess::Deny(u16 /*door*/, u32 /*low*/, u32 /*high*/, u16 /*reason*/, u8 /*link*/, u8 /*paired*/) {}

u8 CAccess::DenialAction(u8 /*code*/) { return kDoorRelayOtherAccessDenied; }

u8 CAccess::ExceptionResult(const CardRecord& /*card*/, u16 /*door*/) { return 2; }

bool CAccess::FamilyNumber(u32 low, u32 high, u64& number) {
  number = u64(high) << 32 | low;
  return true;
}
