#pragma once
// The host protocol, the host links and the integration plug-ins, as core calls them.
// Controller-owned: entered on the controller thread or under its work lock, unless a
// method says otherwise.
#include <cstdint>
#include <span>

#include "platform/Types.h"

// The host protocol.
class ICorvantisProtocol {
 public:
  virtual ~ICorvantisProtocol() = default;
  virtual void DecompressFirmwareReceiveBuffer() = 0;
  virtual void FlashApplication() = 0;
  virtual void FlashOsImage() = 0;
  // A received application or operating-system image waits to be flashed; kept over restarts
  // in the runtime variables.
  virtual u8 ApplicationPending() const = 0;
  virtual u8 ImagePending() const = 0;
  virtual void RestorePending(u8 application, u8 image) = 0;

  // The firmware download as the updates see it once it was handed to the controller: the
  // received bytes (empty without a buffer), the boot-set flag (the OS image received is
  // the other operating system's boot set), and the end of the download, which frees the
  // buffer and clears the flags.
  virtual std::span<const u8> FirmwareReceiveBuffer() = 0;
  virtual bool IsBootSet() const = 0;
  virtual void SetBootSet() = 0;
  virtual void ResetFirmwareDownload() = 0;

  // A reader's raw frame for the host: the 32-byte raw-data buffer cleared, then bytes
  // copied in from its start (at most 32). The controller thread, with the work lock held.
  virtual void SetRawReaderData(std::span<const u8> bytes) = 0;
};

// A link a host can adopt: a serial link, or the IP link's slave link.
class IHostLink {
 public:
  virtual ~IHostLink() = default;
  virtual void Start() {}
  // Going offline: the receiver of the link that carries the host looks for a new frame,
  // and the host-facing link may alternate its rate until the host is heard again.
  virtual void ResetLink() = 0;
  virtual void OnHostOffline() = 0;
};

class IIpLink {
 public:
  virtual ~IIpLink() = default;
  virtual IHostLink* SlaveLink() = 0;  // null without one
  virtual void SetReceiveEnabled(bool enabled) = 0;
  virtual void TickCounters() = 0;
  virtual void Start() {}
  // The network check of the status supervision, every 10 s.
  virtual void CheckNetworkNotReady() {}
};

class IIntegration {
 public:
  virtual ~IIntegration() = default;
  virtual void Start() {}
  // The access objects' notices to the plug-ins: parameter is a number, or for kinds 6, 7,
  // 10 and 11 the address of a block valid during the call. Callers send nothing while the
  // controller has no integration object.
  virtual void NotifyPanels(u32 id, u32 kind, std::uintptr_t parameter) = 0;
};
