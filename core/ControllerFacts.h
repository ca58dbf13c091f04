#pragma once
// What the event buffer and the NAND mirror need of the controller, as one small interface
// that unit tests fake: the status word, the message post, the watchdog bit of a worker
// thread, the moment the access objects exist, the mirror and the event store, and one
// register of the on-board microcontroller. CControllerFacts serves it from g_Controller and
// g_McuLink; every operation is safe while the controller does not exist.
#include "core/ControllerParts.h"
#include "core/StatusWord.h"
#include "platform/Types.h"

class CRamDiskBuffer;

class IControllerFacts {
 public:
  virtual ~IControllerFacts() = default;
  virtual u32 StatusWord() const = 0;  // the low half
  // Each gives back the bits it changed: the writer reports only those.
  virtual u32 SetStatusBits(u32 low) = 0;
  virtual u32 ClearStatusBits(u32 low) = 0;
  virtual bool PostControllerMessage(u16 code, u16 index, u32 a, u32 b) = 0;
  virtual void RegisterWatchdogBit(u32 bit) = 0;
  virtual void ReportAlive(u32 bit) = 0;
  virtual void UnregisterWatchdogBit(u32 bit) = 0;
  // The controller has created its access objects (the power-monitor client among them).
  virtual bool AccessObjectsCreated() const = 0;
  virtual INandDiskMirror* NandMirror() const = 0;
  // Null without an event buffer or while it has no store.
  virtual CRamDiskBuffer* EventStore() const = 0;
  // Register reg of the microcontroller, read or written; false when it cannot be reached.
  virtual bool AccessMcuRegister(u8 reg, bool write, u8* value) = 0;
};

class CControllerFacts : public IControllerFacts {
 public:
  // The one instance, over g_Controller.
  static CControllerFacts& Instance();

  u32 StatusWord() const override;
  u32 SetStatusBits(u32 low) override;
  u32 ClearStatusBits(u32 low) override;
  bool PostControllerMessage(u16 code, u16 index, u32 a, u32 b) override;
  void RegisterWatchdogBit(u32 bit) override;
  void ReportAlive(u32 bit) override;
  void UnregisterWatchdogBit(u32 bit) override;
  bool AccessObjectsCreated() const override;
  INandDiskMirror* NandMirror() const override;
  CRamDiskBuffer* EventStore() const override;
  bool AccessMcuRegister(u8 reg, bool write, u8* value) override;
};
