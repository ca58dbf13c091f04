/*
 * Holds the slots that find the protocol and serial links.
 */
#include "hostlink/LinkObjects.h"

namespace LinkObjects {
CObjectSlot<CCorvantisProtocol> hostProtocol;
CObjectSlots<CSerialLink, 4> serialLinks;
}  // namespace LinkObjects
