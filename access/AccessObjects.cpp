/*
 * Defines the slots declared in the header, which its inline lookup functions read to find the
 * access objects.
 */
#include "access/AccessObjects.h"

namespace AccessObjects {
CObjectSlot<CAccess> access;
CObjectSlot<CCards> cards;
CObjectSlot<CActionDefs> actionDefs;
CObjectSlots<CCardReader, kReaders> readers;
CObjectSlots<CInput, kInputs> inputs;
CObjectSlots<COutput, kOutputs> outputs;
CObjectSlots<CRelay, kRelays> relays;
CObjectSlots<CDoor, kDoors> doors;
}  // namespace AccessObjects
