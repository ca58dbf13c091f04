#include "access/AccessParts.h"

#include <new>

#include "access/CardReader.h"
#include "access/Cards.h"
#include "access/Input.h"

namespace {

// The factory of a kind whose class is not part of the program yet: the controller runs
// without that kind.
template <class Interface>
Interface* NotMade(u16) {
  return nullptr;
}

}  // namespace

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
  parts.output = NotMade<IOutput>;
  parts.relay = NotMade<IRelay>;
  // The doors' factory comes with the doors' own logic; until then a door is made by whoever
  // needs one (CDoor), and the controller holds none.
}
