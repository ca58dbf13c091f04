// CCorvantisProtocol: the status snapshot of a status request, the controller status and
// information messages.
#include "hostlink/CorvantisProtocol.h"

#include "core/Controller.h"

bool CCorvantisProtocol::BuildStatusSnapshot(Answer, u32) {
  if (CController* controller = g_Controller.load()) controller->AssertWorkLockHeld();
  return false;
}

bool CCorvantisProtocol::BuildStatusStep(u8, u32&, Answer, u32) { return false; }

u32 CCorvantisProtocol::SendControllerStatus(u8*) { return 0; }

u32 CCorvantisProtocol::BuildControllerInformation(u8*) { return 0; }
