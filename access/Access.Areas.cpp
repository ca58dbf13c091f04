// Areas and passback: the card counts of areas 1 to 8, their full flags and reports, the
// passback test and a granted card's move into the door's area.
#include "access/Access.h"

u32 CAccess::GetAreaCount(u8 /*area*/) const { return 0; }

bool CAccess::IsAreaFull(u8 /*area*/) const { return false; }

void CAccess::MoveCardBetweenAreas(u8 /*from*/, u8 /*to*/, u8 /*delay*/) {}

void CAccess::UpdateAreaFullFlags() {}

void CAccess::ResetAreaCounters() {}

void CAccess::RecountAreas() {}

void CAccess::ResetAreasBySchedule(u32 /*schedule*/, bool /*active*/) {}

u8 CAccess::UpdatePassbackArea(u16 /*door*/) { return 0; }

u8 CAccess::MoveCardToDoorArea(u16 /*door*/, CardEntry& /*entry*/) { return 0; }

bool CAccess::CheckPassback(u8 /*entryArea*/, u16 /*door*/, bool /*subject*/) const { return true; }

void CAccess::SetTotalReportDelay(u8 /*seconds*/) {}

void CAccess::CancelAreaReport() {}

void CAccess::Tick() {}

void CAccess::ReportAreaCounts() {}

void CAccess::ReportTotalCards() {}
