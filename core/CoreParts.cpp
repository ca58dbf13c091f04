#include "core/CoreParts.h"

#include <new>

#include "core/EventBuffer.h"
#include "core/ControllerStatus.h"
#include "core/IndicatorDevice.h"
#include "core/NandDiskMirror.h"
#include "devices/IcmDevice.h"
#include "devices/PmmDevice.h"
#include "devices/RtcI2c.h"
#include "core/TimerManager.h"
#include "core/WatchDog.h"

void RegisterCoreParts(ControllerParts& parts) {
  parts.watchDog = [](u32 timeoutMs, bool rebootOnDestroy) -> IWatchDog* {
    return new (std::nothrow) CWatchDog(timeoutMs, rebootOnDestroy);
  };
  parts.indicator = [](u32 index) -> IIndicatorDevice* { return new (std::nothrow) CIndicatorDevice(index); };
  parts.timerManager = [](void* context, TimerExpiryCallback callback, u32 period,
                          u32 ticksPerUnit) -> ITimerManager* {
    return new (std::nothrow) CTimerManager(context, callback, period, ticksPerUnit);
  };
  // These two install themselves in the program's own parts.
  if (&parts == &g_ControllerParts) {
    CEventBuffer::RegisterFactory();
    CNandDiskMirror::RegisterFactory();
  }
  parts.onboardMonitor = []() -> IDeviceClient* { return new (std::nothrow) CIcmDevice; };
  parts.powerMonitor = []() -> IDeviceClient* { return new (std::nothrow) CPmmDevice; };
  parts.controllerStatus = []() -> IControllerStatus* { return new (std::nothrow) CControllerStatus; };
  parts.rtcChip = []() -> IRtcChip* { return new (std::nothrow) CRtcI2c; };
}
