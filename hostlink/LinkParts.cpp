#include "hostlink/LinkParts.h"

#include <new>

#include "hostlink/CorvantisProtocol.h"
#include "hostlink/LinkObjects.h"
#include "hostlink/SerialLink.h"

void RegisterLinkParts(ControllerParts& parts) {
  parts.hostProtocol = []() -> ICorvantisProtocol* { return new (std::nothrow) CCorvantisProtocol; };
  // The protocol is the one the controller made, reached by its class; a link without it
  // could not answer and is not made. The partner is found again by its port at every use.
  parts.serialLink = [](u32 port, ICorvantisProtocol*, IHostLink* partner) -> IHostLink* {
    CCorvantisProtocol* protocol = HostProtocol();
    if (!protocol) return nullptr;
    IHostLink* link1 = SerialLink(1);
    const u8 partnerPort = partner && partner == link1 ? 1 : 0;
    return new (std::nothrow) CSerialLink(u8(port), *protocol, partnerPort);
  };
}
