#include "core/ControllerFacts.h"

#include "core/Controller.h"
#include "core/CoreObjects.h"
#include "core/EventBuffer.h"

CControllerFacts& CControllerFacts::Instance() {
  static CControllerFacts facts;
  return facts;
}

u32 CControllerFacts::StatusWord() const { return g_Controller ? g_Controller->StatusLow() : 0; }

u32 CControllerFacts::SetStatusBits(u32 low) { return g_Controller ? g_Controller->SetStatusBits(low).low : 0; }

u32 CControllerFacts::ClearStatusBits(u32 low) { return g_Controller ? g_Controller->ClearStatusBits(low).low : 0; }

bool CControllerFacts::PostControllerMessage(u16 code, u16 index, u32 a, u32 b) {
  return g_Controller && g_Controller->PostControllerMessage(code, index, a, b);
}

void CControllerFacts::RegisterWatchdogBit(u32 bit) {
  if (g_Controller && g_Controller->WatchDog()) g_Controller->WatchDog()->Register(bit);
}

void CControllerFacts::ReportAlive(u32 bit) {
  if (g_Controller && g_Controller->WatchDog()) g_Controller->WatchDog()->ReportAlive(bit);
}

// The watchdog client keeps a registered bit until the controller deletes it.
void CControllerFacts::UnregisterWatchdogBit(u32) {}

bool CControllerFacts::AccessObjectsCreated() const { return g_Controller && g_Controller->AccessObjectsCreated(); }

INandDiskMirror* CControllerFacts::NandMirror() const { return g_Controller ? g_Controller->NandMirror() : nullptr; }

CRamDiskBuffer* CControllerFacts::EventStore() const {
  CEventBuffer* buffer = EventBufferObject();
  return buffer ? buffer->Store() : nullptr;
}

bool CControllerFacts::AccessMcuRegister(u8 reg, bool write, u8* value) {
  return g_McuLink && g_McuLink->AccessRegister(reg, write, value);
}
