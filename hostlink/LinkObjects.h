#pragma once
// The objects of hostlink/ that the controller owns, by their concrete classes, for callers in
// hostlink/ and the folders above it; null while absent. Each object enters its slot in its
// constructor and leaves it in its destructor.
#include "core/ObjectSlot.h"
#include "platform/Types.h"

class CCorvantisProtocol;
class CSerialLink;

namespace LinkObjects {
extern CObjectSlot<CCorvantisProtocol> hostProtocol;
// Indexed by the port, 1 or 3.
extern CObjectSlots<CSerialLink, 4> serialLinks;
}  // namespace LinkObjects

inline CCorvantisProtocol* HostProtocol() { return LinkObjects::hostProtocol.Get(); }
// port 1 or 3; null for any other port and while that link is absent.
inline CSerialLink* SerialLink(u8 port) {
  return port == 1 || port == 3 ? LinkObjects::serialLinks.Get(port) : nullptr;
}
