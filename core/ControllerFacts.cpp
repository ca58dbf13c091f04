/*
 * Forwards a caller's request to the controller, the event buffer or the microcontroller link. It
 * keeps no state: the global pointers are read anew on each call, so a caller may start before the
 * controller exists. Without a target the request is dropped and the answer is 0, false or null.
 */
#include "core/ControllerFacts.h"

#include "core/Controller.h"
#include "core/CoreObjects.h"
#include "core/EventBuffer.h"

CControllerFacts& CControllerFacts::Instance() {
  static CControllerFacts facts;
  return facts;
}

// A result of 0 can mean a clear word or no controller.
u32 CControllerFacts::StatusWord() const { return g_Controller ? g_Controller.load()->StatusLow() : 0; }

u32 CControllerFacts::SetStatusBits(u32 low) { return g_Controller ? g_Controller.load()->SetStatusBits(low).low : 0; }

u32 CControllerFacts::ClearStatusBits(u32 low) { return g_Controller ? g_Controller.load()->ClearStatusBits(low).low : 0; }

bool CControllerFacts::PostControllerMessage(u16 code, u16 index, u32 a, u32 b) {
  return g_Controller && g_Controller.load()->PostControllerMessage(code, index, a, b);
}

// Without a watchdog the bit is not remembered for later, so a worker that registers too early has
// to register again.
void CControllerFacts::RegisterWatchdogBit(u32 bit) {
  if (g_Controller && g_Controller.load()->WatchDog()) g_Controller.load()->WatchDog()->Register(bit);
}

void CControllerFacts::ReportAlive(u32 bit) {
  if (g_Controller && g_Controller.load()->WatchDog()) g_Controller.load()->WatchDog()->ReportAlive(bit);
}

void CControllerFacts::UnregisterWatchdogBit(u32 bit) {
  if (g_Controller && g_Controller.load()->WatchDog()) g_Controller.load()->WatchDog()->Unregister(bit);
}

bool CControllerFacts::AccessObjectsCreated() const { return g_Controller && g_Controller.load()->AccessObjectsCreated(); }

INandDiskMirror* CControllerFacts::NandMirror() const { return g_Controller ? g_Controller.load()->NandMirror() : nullptr; }

CRamDiskBuffer* CControllerFacts::EventStore() const {
  CEventBuffer* buffer = EventBufferObject();
  return buffer ? buffer->Store() : nullptr;
}

bool CControllerFacts::AccessMcuRegister(u8 reg, bool write, u8* value) {
  return g_McuLink && g_McuLink->AccessRegister(reg, write, value);
}
