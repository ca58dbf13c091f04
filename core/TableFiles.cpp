/*
 * Maps a table id to its file name and its RAM disk path, and tells which tables the controller
 * holds itself. Both lookups read one constant array indexed by id, and return an empty text for
 * an id past its end.
 */
#include "core/TableFiles.h"

namespace {

struct TableName {
  const char* file;
  const char16_t* path;
};

// Joining an unprefixed literal to a u"" literal makes the whole text 16-bit, so name must be a
// plain string literal, not a variable.
#define TABLE(name) {name, u"\\RamDisk\\" name}
// Entries stand in TableId order, so a new id needs its entry at the same position; a missing last
// one would leave null pointers.
constexpr TableName kNames[kTableIds] = {
    TABLE("Index.DAT"),          TABLE("Controller.DAT"),      TABLE("SerialLink1.DAT"),
    TABLE("SerialLink3.DAT"),    TABLE("IpLink.DAT"),          TABLE("CardDrivers.DAT"),
    TABLE("CardReaders.DAT"),    TABLE("Doors.DAT"),           TABLE("Inputs.DAT"),
    TABLE("Outputs.DAT"),        TABLE("Relays.DAT"),          TABLE("Holidays.DAT"),
    TABLE("Schedules.DAT"),      TABLE("Doors.DAT"),           TABLE("Doors.DAT"),
    TABLE("RelayGroups.DAT"),    TABLE("InputGroups.DAT"),     TABLE("AccessLevelsGroups.DAT"),
    TABLE("Doors.DAT"),          TABLE("FloorGroups.DAT"),     TABLE("RuntimeVariables.DAT"),
    TABLE("Cards.DAT"),          TABLE("CardSyncs.DAT"),       TABLE("ExpansionModules.DAT"),
    TABLE("ModulesPoll.DAT"),    TABLE("Integration.DAT"),     TABLE("Application.LZM"),
    TABLE("Image.LZM"),          {"", u""},                    TABLE("LcdKeypads.DAT"),
    TABLE("IpSlavesDefs.DAT"),   TABLE("ActionDefs.DAT"),      TABLE("FloorSchedules.DAT"),
    TABLE("WebDefinitions.DAT"),
};
#undef TABLE

}  // namespace

const char* TableFileName(u16 id) { return id < kTableIds ? kNames[id].file : ""; }

const char16_t* TableFilePath(u16 id) { return id < kTableIds ? kNames[id].path : u""; }

// Unknown ids fall to default and give false.
bool IsControllerHeldTable(u16 id) {
  switch (id) {
    case kTableIndex:
    case kTableController:
    case kTableHolidays:
    case kTableSchedules:
    case kTableRelayGroups:
    case kTableInputGroups:
    case kTableAccessLevelsGroups:
    case kTableFloorGroups:
    case kTableRuntimeVariables:
    case kTableFloorSchedules:
      return true;
    default:
      return false;
  }
}
