#pragma once
// The device clients that the program owns, by their concrete classes, for callers in
// devices/ and the folders above it; null while absent.
#include "core/ObjectSlot.h"

class CMcuLink;
class CIcmDevice;
class CPmmDevice;
class CRtcI2c;
class CNetLinkMonitor;

namespace DeviceObjects {
extern CObjectSlot<CMcuLink> mcuLink;
extern CObjectSlot<CIcmDevice> monitor;
extern CObjectSlot<CPmmDevice> powerMonitor;
extern CObjectSlot<CRtcI2c> clockChip;
extern CObjectSlot<CNetLinkMonitor> netLink;
}  // namespace DeviceObjects

inline CMcuLink* McuLink() { return DeviceObjects::mcuLink.Get(); }
inline CIcmDevice* Monitor() { return DeviceObjects::monitor.Get(); }
inline CPmmDevice* PowerMonitor() { return DeviceObjects::powerMonitor.Get(); }
// The clock chip's client made last; each use makes its own.
inline CRtcI2c* ClockChip() { return DeviceObjects::clockChip.Get(); }
inline CNetLinkMonitor* NetLink() { return DeviceObjects::netLink.Get(); }
