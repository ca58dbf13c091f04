// CCorvantisProtocol: the host's card, relay, output, input, status-request and time commands,
// the queries that answer with data, and the card-sync list.
#include "hostlink/CorvantisProtocol.h"

#include "core/Controller.h"

u8 CCorvantisProtocol::ReceiveCardCommand(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }

u8 CCorvantisProtocol::ReceiveStatusRequest(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }

u8 CCorvantisProtocol::ReceiveRelayCommand(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }

u8 CCorvantisProtocol::ReceiveRelayTimedCommand(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }

u8 CCorvantisProtocol::ReceiveOutputCommand(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }

u8 CCorvantisProtocol::ReceiveOutputTimedCommand(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }

u8 CCorvantisProtocol::ReceiveInputShunt(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }

u8 CCorvantisProtocol::ReceiveInputTimedShunt(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }

u8 CCorvantisProtocol::ReceiveCardAreaCommand(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }

u8 CCorvantisProtocol::ReceiveSetTime(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }

u8 CCorvantisProtocol::ReceiveCardQuery(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }

u8 CCorvantisProtocol::ReceiveFirmwareReadBack(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }

u8 CCorvantisProtocol::ReceiveInformationRequest(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }

u8 CCorvantisProtocol::ReceiveLinkRecoveryEnd(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }

u8 CCorvantisProtocol::ReceiveLinkRecoveryReset(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }

bool CCorvantisProtocol::BuildCardSyncUpload(Answer) {
  if (CController* controller = g_Controller.load()) controller->AssertWorkLockHeld();
  return false;
}
