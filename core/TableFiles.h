#pragma once
// The configuration tables as files on the RAM disk: the table ids (the index of message 32,
// of the dirty flags and of the manifest's present flags), the header every table file begins
// with, the records of the tables the controller holds itself, and each table's file name.
// A table file is the header, the data and the checksummed file's 4-byte trailer.
#include <bit>
#include <cstddef>

#include "platform/Types.h"

static_assert(std::endian::native == std::endian::little, "table records are stored as they lie in memory");

enum TableId : u16 {
  kTableIndex = 0,
  kTableController = 1,
  kTableSerialLink1 = 2,
  kTableSerialLink3 = 3,
  kTableIpLink = 4,
  kTableCardDrivers = 5,
  kTableCardReaders = 6,
  kTableDoors = 7,
  kTableInputs = 8,
  kTableOutputs = 9,
  kTableRelays = 10,
  kTableHolidays = 11,
  kTableSchedules = 12,
  kTableDoorLevelSchedules1 = 13,  // saved in Doors.DAT
  kTableDoorLevelSchedules2 = 14,  // saved in Doors.DAT
  kTableRelayGroups = 15,
  kTableInputGroups = 16,
  kTableAccessLevelsGroups = 17,
  kTableDoorHostBlocks = 18,  // saved in Doors.DAT
  kTableFloorGroups = 19,
  kTableRuntimeVariables = 20,
  kTableCards = 21,
  kTableCardSyncs = 22,
  kTableExpansionModules = 23,
  kTableModulesPoll = 24,
  kTableIntegration = 25,
  kTableApplication = 26,
  kTableImage = 27,
  kTableModuleFirmware = 28,
  kTableLcdKeypads = 29,  // never written
  kTableIpSlavesDefs = 30,
  kTableActionDefs = 31,
  kTableFloorSchedules = 32,
  kTableWebDefinitions = 33,
};

constexpr u16 kTableIds = 34;

// The file name of a table ("Controller.DAT"; "Doors.DAT" for 7, 13, 14 and 18; "Application.LZM"
// and "Image.LZM" for 26 and 27). Empty for 28, whose file is named after the module kind by the
// module bus, and for ids of 34 and above.
const char* TableFileName(u16 id);
// "\RamDisk\" followed by the file name; empty where the name is.
const char16_t* TableFilePath(u16 id);
// The ten tables the controller writes itself.
bool IsControllerHeldTable(u16 id);

#pragma pack(push, 1)

struct TableFileHeader {
  u32 id;
  u32 length;  // of the data that follows; owners of record tables put their record size here
};
static_assert(sizeof(TableFileHeader) == 8);

struct IndexRecord {
  u32 count;                // present flags that are set
  u8 present[kTableIds];    // 1 = written since the last factory state
  u8 zero[2];
};
static_assert(sizeof(IndexRecord) == 40);
static_assert(offsetof(IndexRecord, present) == 4 && offsetof(IndexRecord, zero) == 38);

struct HolidayRecord {
  u16 year;  // minus 2000
  u8 month;
  u8 day;
  u8 types;       // holiday type bits
  u8 recurrence;  // the type bits that apply in every year
};
static_assert(sizeof(HolidayRecord) == 6);
static_assert(offsetof(HolidayRecord, month) == 2 && offsetof(HolidayRecord, recurrence) == 5);

struct ScheduleInterval {
  u8 startHour;
  u8 startMinute;
  u8 endHour;
  u8 endMinute;
  u8 dayMask;      // bit d = day of week d, 0 Sunday
  u8 holidayMask;  // holiday types
};
static_assert(sizeof(ScheduleInterval) == 6);

struct ScheduleRecord {
  static constexpr u32 kIntervals = 20;

  ScheduleInterval intervals[kIntervals];
  u8 active;   // state of the last evaluation; read by other threads one byte at a time
  u8 changed;
  u8 instant;  // an interval starts and ends at the current minute
};
static_assert(sizeof(ScheduleRecord) == 123);
static_assert(offsetof(ScheduleRecord, active) == 120 && offsetof(ScheduleRecord, instant) == 122);

struct RuntimeVariablesRecord {
  u8 offline;            // status bit 0x8000
  u8 eventsOverflowed;   // status bit 0x1: the event buffer overflowed
  u8 eventsWarning;      // status bit 0x2: the event buffer passed its warning level
  u8 resetByOperator;    // status bit 0x4000000
  u8 resetByPower;       // status bit 0x2000000
  u8 armed[16];          // doors 0..15
  u8 applicationPending;
  u8 imagePending;
  u8 zero;
  u32 runningSeconds;
};
static_assert(sizeof(RuntimeVariablesRecord) == 28);
static_assert(offsetof(RuntimeVariablesRecord, armed) == 5 && offsetof(RuntimeVariablesRecord, applicationPending) == 21);
static_assert(offsetof(RuntimeVariablesRecord, runningSeconds) == 24);

#pragma pack(pop)

constexpr u32 kHolidayRecords = 366;
constexpr u32 kScheduleRecords = 128;
constexpr u32 kRelayGroupRecords = 200;
constexpr u32 kInputGroupRecords = 200;
constexpr u32 kAccessLevelsGroupRecords = 100;
constexpr u32 kFloorGroupRecords = 250;
constexpr u32 kFloorScheduleRecords = 250;  // after as many one-byte present flags
constexpr u32 kGroupBytes = 256;
constexpr u32 kAccessLevelsGroupBytes = 250;
constexpr u32 kFloorScheduleBytes = 256;
