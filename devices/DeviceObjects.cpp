/*
 * Defines the program's single copy of each slot that the header's accessors read.
 */
#include "devices/DeviceObjects.h"

namespace DeviceObjects {
CObjectSlot<CMcuLink> mcuLink;
CObjectSlot<CIcmDevice> monitor;
CObjectSlot<CPmmDevice> powerMonitor;
CObjectSlot<CRtcI2c> clockChip;
CObjectSlot<CNetLinkMonitor> netLink;
}  // namespace DeviceObjects
