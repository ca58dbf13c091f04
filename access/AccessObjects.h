#pragma once
// The access objects that the program owns, by their concrete classes, for callers in
// access/ and the folders above it; null while absent. The numbered ones take an int, so
// that a link number of -1 or 300 finds nothing.
#include "core/ObjectSlot.h"

class CAccess;
class CActionDefs;
class CCards;
class CCardReader;
class CInput;
class COutput;
class CRelay;
class CDoor;

namespace AccessObjects {
constexpr int kReaders = 16;
constexpr int kInputs = 256;
constexpr int kOutputs = 64;
constexpr int kRelays = 256;
constexpr int kDoors = 16;

extern CObjectSlot<CAccess> access;
extern CObjectSlot<CCards> cards;
extern CObjectSlot<CActionDefs> actionDefs;
extern CObjectSlots<CCardReader, kReaders> readers;
extern CObjectSlots<CInput, kInputs> inputs;
extern CObjectSlots<COutput, kOutputs> outputs;
extern CObjectSlots<CRelay, kRelays> relays;
extern CObjectSlots<CDoor, kDoors> doors;
}  // namespace AccessObjects

// The access decision; the controller's own Access() gives it as core sees it.
inline CAccess* Access() { return AccessObjects::access.Get(); }
inline CCards* Cards() { return AccessObjects::cards.Get(); }
inline CActionDefs* ActionDefs() { return AccessObjects::actionDefs.Get(); }
inline CCardReader* Reader(int n) { return AccessObjects::readers.Get(n); }
inline CInput* Input(int n) { return AccessObjects::inputs.Get(n); }
inline COutput* Output(int n) { return AccessObjects::outputs.Get(n); }
inline CRelay* Relay(int n) { return AccessObjects::relays.Get(n); }
inline CDoor* Door(int n) { return AccessObjects::doors.Get(n); }
