// tabledump FILE: prints a table file of the RAM disk: its header (id, length), its size, whether
// its sum is good, and, for the tables the controller holds, their fields, one per line:
//   id 1 (Controller.DAT)
//   length 520
//   data 520
//   sum good
//   SystemPINlength 5
// Exit status 0 for a whole file with a good sum, 1 for a bad or short one, 2 when it cannot
// be read.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/ChecksumFile.h"
#include "core/ControllerRecord.h"
#include "core/TableFiles.h"
#include "platform/LittleEndian.h"

namespace {

using Bytes = std::vector<u8>;

// Copies the bytes out with memcpy instead of casting the pointer, so a record may start at an
// offset that its type's alignment would not allow. Nothing here checks bounds: offset plus the
// record's size must lie within data, which main ensures by comparing the size with HeldLength
// before any printer runs. Record must be trivially copyable.
template <typename Record>
Record As(const Bytes& data, size_t offset = 0) {
  Record record;
  std::memcpy(&record, data.data() + offset, sizeof record);
  return record;
}

void PrintIndex(const Bytes& data) {
  const auto index = As<IndexRecord>(data);
  std::printf("count %u\npresent", index.count);
  for (u16 id = 0; id < kTableIds; ++id)
    if (index.present[id]) std::printf(" %u", id);
  std::printf("\n");
}

void PrintController(const Bytes& data) {
  const auto r = As<ControllerRecord>(data);
  // Each value is widened to u32 here, whatever its width in the record, so the single %u below
  // fits every row. The rows' order is the order of output, and a setting without a row is not
  // printed.
  const struct {
    const char* name;
    u32 value;
  } fields[] = {
      {"wrongPinLimit", r.wrongPinLimit},
      {"keypadLockoutMinutes", r.keypadLockoutMinutes},
      {"wrongPinMemorySeconds", r.wrongPinMemorySeconds},
      {"SystemPINlength", r.SystemPINlength},
      {"pinWaitSeconds", r.pinWaitSeconds},
      {"interKeySeconds", r.interKeySeconds},
      {"duressKey", r.duressKey},
      {"clearKey", r.clearKey},
      {"hostSetting211", r.hostSetting211},
      {"loopAddress", r.loopAddress},
      {"decisionMode", r.decisionMode},
      {"CommMode", r.CommMode},
      {"hostOfflineDelay", r.hostOfflineDelay},
      {"ModulesLoopSpeed", r.ModulesLoopSpeed},
      {"refuseUnqueuedFrames", r.refuseUnqueuedFrames},
      {"doorEvents14And15", r.doorEvents14And15},
      {"keypadWaitAfterGrant", r.keypadWaitAfterGrant},
      {"keypadWaitAfterDenial", r.keypadWaitAfterDenial},
      {"secondCardWait", r.secondCardWait},
      {"hostSetting228", r.hostSetting228},
      {"familyCode", r.familyCode},
      {"longCardNumbers", r.longCardNumbers},
      {"acFailureSchedule", r.acFailureSchedule},
      {"tamperSchedule", r.tamperSchedule},
      {"clockForwardDay", r.clockForwardDay},
      {"clockForwardMonth", r.clockForwardMonth},
      {"clockBackDay", r.clockBackDay},
      {"clockBackMonth", r.clockBackMonth},
      {"VitalLedMode", r.VitalLedMode},
      {"StatusLedsMode", r.StatusLedsMode},
      {"pairedReaderPorts", r.pairedReaderPorts},
      {"ipLinkSupervisionMode", r.ipLinkSupervisionMode},
      {"hostSetting506", r.hostSetting506},
      {"inputCount", r.inputCount},
      {"outputEventsSuppressed", r.outputEventsSuppressed},
      {"eventPacing", r.eventPacing},
      {"expansionModulesEnabled", r.expansionModulesEnabled},
  };
  for (const auto& field : fields) std::printf("%s %u\n", field.name, field.value);
  for (u32 k = 0; k < ControllerRecord::kAnnunciations; ++k) {
    const AnnunciationEntry& e = r.annunciation[k];
    std::printf("annunciation %u %u %u %u %u %u\n", k, e.a, e.b, e.c, e.flag, e.seconds);
  }
  // Areas print numbered from 1, so areas[0] appears as "area 1", while the annunciations above
  // and the conditions below print their array index from 0. An area with all three settings zero
  // is left out.
  for (u32 a = 0; a < ControllerRecord::kAreas; ++a) {
    const AreaSettings& area = r.areas[a];
    if (area.resetSchedule || area.countThreshold || area.denyWhenFull)
      std::printf("area %u reset %u threshold %u deny %u\n", a + 1, area.resetSchedule, u32(area.countThreshold),
                  area.denyWhenFull);
  }
  for (u32 c = 0; c < ControllerRecord::kConditions; ++c) {
    const ConditionSettings& condition = r.conditions[c];
    if (condition.mode || condition.relayFlag || condition.groupFlag || condition.relay)
      std::printf("condition %u mode %u relayFlag %u groupFlag %u relay %d\n", c, condition.mode, condition.relayFlag,
                  condition.groupFlag, int(condition.relay));
  }
}

void PrintRuntimeVariables(const Bytes& data) {
  const auto v = As<RuntimeVariablesRecord>(data);
  // The text ends in "armed" without a newline because the loop adds its values to that same line;
  // the next printf starts with the newline that closes it.
  std::printf("offline %u\neventsOverflowed %u\neventsWarning %u\nresetByOperator %u\nresetByPower %u\narmed", v.offline,
              v.eventsOverflowed, v.eventsWarning, v.resetByOperator, v.resetByPower);
  for (u8 armed : v.armed) std::printf(" %u", armed);
  std::printf("\napplicationPending %u\nimagePending %u\nrunningSeconds %u\n", v.applicationPending, v.imagePending,
              u32(v.runningSeconds));
}

void PrintHolidays(const Bytes& data) {
  for (u32 i = 0; i < kHolidayRecords; ++i) {
    const auto h = As<HolidayRecord>(data, i * sizeof(HolidayRecord));
    // Year and recurrence do not count here, so a record with only those set is skipped as empty.
    if (h.month == 0 && h.day == 0 && h.types == 0) continue;
    // The year is held as an offset from 2000: a stored 26 prints as 2026.
    std::printf("holiday %u %04u-%02u-%02u types 0x%02X recurrence 0x%02X\n", i, 2000u + h.year, h.month, h.day,
                h.types, h.recurrence);
  }
}

void PrintSchedules(const Bytes& data) {
  for (u32 n = 0; n < kScheduleRecords; ++n) {
    const auto s = As<ScheduleRecord>(data, n * sizeof(ScheduleRecord));
    for (u32 i = 0; i < ScheduleRecord::kIntervals; ++i) {
      const ScheduleInterval& v = s.intervals[i];
      // An interval is dropped only when all its times and both masks are zero. One that starts at
      // 00:00 still prints if it has an end time or a mask.
      if (!v.startHour && !v.startMinute && !v.endHour && !v.endMinute && !v.dayMask && !v.holidayMask) continue;
      std::printf("schedule %u interval %u %02u:%02u-%02u:%02u days 0x%02X holidays 0x%02X\n", n, i, v.startHour,
                  v.startMinute, v.endHour, v.endMinute, v.dayMask, v.holidayMask);
    }
    // The flags get a line of their own, apart from the intervals, so a schedule with no interval
    // set still shows up when one of its flags is on.
    if (s.active || s.changed || s.instant)
      std::printf("schedule %u active %u changed %u instant %u\n", n, s.active, s.changed, s.instant);
  }
}

// Member bytes of groups: "group 3: 0 5 17" for each group with a member.
void PrintGroups(const Bytes& data, u32 groupBytes, size_t offset = 0) {
  // The number of groups follows from the data's size, and only a whole group is read. With
  // 32-byte groups, offset 0 and 96 bytes, g runs from 0 to 2, since g = 3 would need 128.
  // groupBytes must not be zero, or the condition would hold for every g.
  for (u32 g = 0; offset + (g + 1) * groupBytes <= data.size(); ++g) {
    std::string members;
    // A member's number is its byte's position in the group, and any nonzero value counts as
    // membership.
    for (u32 m = 0; m < groupBytes; ++m)
      if (data[offset + g * groupBytes + m]) members += " " + std::to_string(m);
    if (!members.empty()) std::printf("group %u:%s\n", g, members.c_str());
  }
}

// The table starts with one presence byte per record, and all the groups follow after these. The
// groups are printed whether or not their presence byte is set.
void PrintFloorSchedules(const Bytes& data) {
  std::printf("present");
  for (u32 i = 0; i < kFloorScheduleRecords; ++i)
    if (data[i]) std::printf(" %u", i);
  std::printf("\n");
  PrintGroups(data, kFloorScheduleBytes, kFloorScheduleRecords);
}

// The length each controller-held table has; 0 for the others.
u32 HeldLength(u32 id) {
  // A table given a length here also needs a case in PrintFields; otherwise its file passes the
  // length check and prints no fields.
  switch (id) {
    case kTableIndex: return sizeof(IndexRecord);
    case kTableController: return sizeof(ControllerRecord);
    case kTableRuntimeVariables: return sizeof(RuntimeVariablesRecord);
    case kTableHolidays: return kHolidayRecords * sizeof(HolidayRecord);
    case kTableSchedules: return kScheduleRecords * sizeof(ScheduleRecord);
    case kTableRelayGroups: return kRelayGroupRecords * kGroupBytes;
    case kTableInputGroups: return kInputGroupRecords * kGroupBytes;
    case kTableAccessLevelsGroups: return kAccessLevelsGroupRecords * kAccessLevelsGroupBytes;
    case kTableFloorGroups: return kFloorGroupRecords * kGroupBytes;
    // The 1 is each record's presence byte, which PrintFloorSchedules reads ahead of the groups.
    case kTableFloorSchedules: return kFloorScheduleRecords * (1 + kFloorScheduleBytes);
    default: return 0;
  }
}

// The printers index data without checks, so it must already have exactly the length HeldLength
// gives for this id.
void PrintFields(u32 id, const Bytes& data) {
  switch (id) {
    case kTableIndex: PrintIndex(data); break;
    case kTableController: PrintController(data); break;
    case kTableRuntimeVariables: PrintRuntimeVariables(data); break;
    case kTableHolidays: PrintHolidays(data); break;
    case kTableSchedules: PrintSchedules(data); break;
    case kTableAccessLevelsGroups: PrintGroups(data, kAccessLevelsGroupBytes); break;
    case kTableRelayGroups:
    case kTableInputGroups:
    case kTableFloorGroups: PrintGroups(data, kGroupBytes); break;
    case kTableFloorSchedules: PrintFloorSchedules(data); break;
    default: break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: tabledump FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "tabledump: cannot read %s\n", argv[1]);
    return 2;
  }
  // The extra parentheses around the first iterator keep this a variable; without them the line
  // would declare a function named bytes.
  const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::printf("size %zu\n", bytes.size());
  // This must come before the subtraction below: in a file shorter than the trailer, body would
  // wrap to a huge value. A file of just header and trailer passes, with empty data.
  if (bytes.size() < sizeof(TableFileHeader) + CChecksumFile::kTrailerSize) {
    std::printf("sum bad\nshort: no header and sum\n");
    return 1;
  }
  const u32 id = platform::LoadU32(bytes.data());
  const u32 length = platform::LoadU32(bytes.data() + 4);
  const size_t body = bytes.size() - CChecksumFile::kTrailerSize;
  // The sum covers the header as well as the data, everything up to the trailer that stores it.
  const bool sumGood = CChecksumFile::Checksum(bytes.data(), u32(body)) == platform::LoadU32(bytes.data() + body);
  const Bytes data(bytes.begin() + sizeof(TableFileHeader), bytes.begin() + body);
  // The id is limited before it is narrowed to u16. Cast directly, 65537 would become 1 and be
  // shown under another table's name.
  std::printf("id %u (%s)\nlength %u\ndata %zu\nsum %s\n", id, TableFileName(u16(id < kTableIds ? id : kTableIds)),
              length, data.size(), sumGood ? "good" : "bad");
  if (!sumGood) return 1;
  const u32 held = HeldLength(id);
  if (held == 0) return 0;  // an owner's table: its records are its owner's to read
  // Both are compared because length is only what the header claims, while data.size() is what the
  // file holds and what the printers will read.
  if (length != held || data.size() != held) {
    std::printf("fields: the length is not that of the table (%u)\n", held);
    return 1;
  }
  PrintFields(id, data);
  return 0;
}
