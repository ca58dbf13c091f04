#include "devices/DeviceParts.h"

#include <new>

#include "devices/IcmDevice.h"
#include "devices/McuLink.h"
#include "devices/PmmDevice.h"
#include "devices/RtcI2c.h"

void RegisterDeviceParts(ControllerParts& parts) {
  // A link that did not initialise goes at once: the controller works without it.
  parts.mcuLink = []() -> IMcuLink* {
    CMcuLink* link = new (std::nothrow) CMcuLink;
    if (link && !link->IsInitialised()) {
      delete link;
      link = nullptr;
    }
    return link;
  };
  parts.onboardMonitor = []() -> IOnboardMonitor* { return new (std::nothrow) CIcmDevice; };
  parts.powerMonitor = []() -> IPowerMonitor* { return new (std::nothrow) CPmmDevice; };
  parts.rtcChip = []() -> IRtcChip* { return new (std::nothrow) CRtcI2c; };
}
