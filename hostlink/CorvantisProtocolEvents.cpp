// CCorvantisProtocol: the event messages of a poll answer, built from the event buffer.
#include "hostlink/CorvantisProtocol.h"

#include "core/Controller.h"

bool CCorvantisProtocol::FillEventMessages(Answer, u32) {
  if (CController* controller = g_Controller.load()) controller->AssertWorkLockHeld();
  return false;
}

bool CCorvantisProtocol::BuildEventMessage(u8*, u32, u8& code, u32& length) {
  code = 0;
  length = 0;
  return false;
}
