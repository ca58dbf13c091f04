#pragma once
// An object that keeps configuration tables of its own (the doors, the readers, the cards...)
// and saves and loads them for the controller. One owner may serve several table ids; the
// controller keeps one owner slot per id, filled by the code that creates the object and
// emptied when the object goes (CController::SetTableOwner). Every call comes on the
// controller thread or under its work lock.
#include "platform/Types.h"

class ITableOwner {
 public:
  virtual ~ITableOwner() = default;
  // Writes the table's file whole; true only when the new file is complete and in place (a
  // failure leaves the previous file). argument: the module kind for table 28, else 0.
  virtual bool SaveTable(u16 id, u8 argument) = 0;
  // Reads the table's file; false leaves the table in memory as it was. For table 22 it
  // applies the card area index; for table 28 (after a save in web mode) it reloads the
  // header of the firmware file it saved last.
  virtual bool LoadTable(u16 id) = 0;
  // The table's factory state in memory; nothing is written.
  virtual void SetDefaults(u16 id) = 0;
};
