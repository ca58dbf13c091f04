#pragma once
// The objects the controller owns, made by one factory each in g_ControllerParts. Each folder
// registers its factories (Register<Folder>Parts) before the controller is made; a factory
// left empty means that object is not part of this program, and the controller then runs
// without it, exactly as when it failed to start: every use tests the pointer. The
// interfaces in core/parts/ hold only what core calls, or what a lower folder calls up.
#include <functional>
#include <string>

#include "core/TimerRecord.h"
#include "core/parts/AccessParts.h"
#include "core/parts/DeviceParts.h"
#include "core/parts/LinkParts.h"
#include "core/parts/ServiceParts.h"
#include "core/parts/WebParts.h"
#include "platform/Types.h"

struct ControllerParts {
  // Made before the controller, which works without it; null when it did not initialise.
  std::function<IMcuLink*()> mcuLink;
  std::function<IWatchDog*(u32 timeoutMs, bool resetOnDestroy)> watchDog;
  std::function<IIndicatorDevice*(u32 id)> indicator;
  std::function<INandDiskMirror*()> nandMirror;
  std::function<ITimerManager*(void* context, TimerExpiryCallback callback, u32 period, u32 ticksPerUnit)>
      timerManager;
  std::function<IEventBuffer*()> eventBuffer;
  std::function<ICards*()> cards;
  std::function<INetworkSettings*()> networkSettings;
  std::function<ICardReader*(u16 index)> reader;
  std::function<IOutput*(u16 index)> output;
  std::function<IRelay*(u16 index)> relay;
  std::function<IInput*(u16 index)> input;
  std::function<IDoor*(u16 index)> door;
  std::function<IExpansionModules*()> expansionModules;
  std::function<IModulesPoll*(u32 port)> modulesPoll;
  std::function<IAccess*()> access;
  std::function<IControllerStatus*()> controllerStatus;
  std::function<IOnboardMonitor*()> onboardMonitor;
  std::function<IPowerMonitor*()> powerMonitor;
  std::function<IActionDefs*()> actionDefs;
  std::function<ICorvantisProtocol*()> hostProtocol;
  std::function<IHostLink*(u32 port, ICorvantisProtocol* protocol, IHostLink* partner)> serialLink;
  std::function<IIpLink*(ICorvantisProtocol* protocol)> ipLink;
  std::function<IWebProtocol*()> webProtocol;
  std::function<IIntegration*()> integration;
  // A client of the clock chip for one use; each call opens the device anew.
  std::function<IRtcChip*()> rtcChip;

  // The relays' drive of the on-board relays (relay, drive value).
  std::function<void(u16 relay, u8 value)> driveOnboardRelay;
  // The relay-group action adapter, with the arguments of IRelay::OnAction.
  std::function<void(u32 group, u8 on, u8 timed, u16 reason, u32 duration, u32 word, u8 enabled, u8 cancelTimer)>
      relayGroupAction;

  // What the application checks need to know of the board: whether it is of the revision
  // that needs a newer base image (false when unknown), and the installed base image's
  // version text (empty when unknown).
  std::function<bool()> isNewBoardRevision;
  std::function<std::string()> imageVersion;
};

// Filled before the controller is created; read by its constructor and thread.
extern ControllerParts g_ControllerParts;

// Creates an object through its factory; null when the factory is empty or fails.
template <typename T, typename Factory, typename... Args>
T* MakePart(const Factory& factory, Args... args) {
  return factory ? factory(args...) : nullptr;
}
