/*
 * Fills the controller's set of factories, so that core creates the access objects and holds them
 * through interfaces without naming their concrete classes. Each factory allocates without
 * throwing and returns null when memory runs out, so the caller must expect null.
 */
#include "access/AccessParts.h"

#include <new>

#include "access/Access.h"
#include "access/ActionDefs.h"
#include "access/CardReader.h"
#include "access/Cards.h"
#include "access/Door.h"
#include "access/Input.h"
#include "access/Output.h"
#include "access/Relay.h"

void RegisterAccessParts(ControllerParts& parts) {
  // A database whose indexes could not be made goes at once: message 34 and tables 21 and
  // 22 then find no owner.
  parts.cards = []() -> ICards* {
    CCards* cards = new (std::nothrow) CCards;
    if (cards && !cards->IsReady()) {
      delete cards;
      cards = nullptr;
    }
    return cards;
  };
  parts.reader = [](u16 index) -> ICardReader* { return new (std::nothrow) CCardReader(index); };
  parts.input = [](u16 index) -> IInput* { return new (std::nothrow) CInput(index); };
  parts.output = [](u16 index) -> IOutput* {
    COutput* output = new (std::nothrow) COutput(index);
    // Defaults are set before the pointer is handed out, so the controller receives an output that
    // already has them.
    if (output) output->SetDefaults();
    return output;
  };
  parts.relay = [](u16 index) -> IRelay* { return new (std::nothrow) CRelay(index); };
  // These two store existing functions and create nothing.
  parts.driveOnboardRelay = &CRelay::DriveOnboardRelay;
  parts.relayGroupAction = &OnRelayGroupAction;
  parts.door = [](u16 index) -> IDoor* { return new (std::nothrow) CDoor(index); };
  parts.access = []() -> IAccess* { return new (std::nothrow) CAccess; };
  parts.actionDefs = []() -> IActionDefs* { return new (std::nothrow) CActionDefs; };
}
