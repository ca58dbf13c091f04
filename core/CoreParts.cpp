/*
 * Fills the controller's table of factories with functions that build the concrete core classes
 * and hand them back as interfaces, so a caller needs no concrete class. Registering builds
 * nothing; an object comes into being when its factory is called. With nothrow new, a failed
 * allocation of the object gives null, which the caller has to expect.
 */
#include "core/CoreParts.h"

#include <new>

#include "core/ControllerFacts.h"
#include "core/ControllerStatus.h"
#include "core/EventBuffer.h"
#include "core/IndicatorDevice.h"
#include "core/NandDiskMirror.h"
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
  parts.eventBuffer = []() -> IEventBuffer* { return new (std::nothrow) CEventBuffer(CControllerFacts::Instance()); };
  parts.nandMirror = []() -> INandDiskMirror* {
    return new (std::nothrow) CNandDiskMirror(CControllerFacts::Instance());
  };
  parts.controllerStatus = []() -> IControllerStatus* { return new (std::nothrow) CControllerStatus; };
}
