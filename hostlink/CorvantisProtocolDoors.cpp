// CCorvantisProtocol: the host's door, floor, access and arming commands.
#include "hostlink/CorvantisProtocol.h"

u8 CCorvantisProtocol::ReceiveAccessDecision(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }

u8 CCorvantisProtocol::ReceiveElevatorCommand(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }

u8 CCorvantisProtocol::ReceiveDoorUnlockCommand(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }

u8 CCorvantisProtocol::ReceiveDoorTimedUnlock(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }

u8 CCorvantisProtocol::ReceiveReaderLockCommand(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }

u8 CCorvantisProtocol::ReceiveDoorAccessCommand(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }

u8 CCorvantisProtocol::ReceiveFloorCommand(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }

u8 CCorvantisProtocol::ReceiveDoorEventSignal(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }

u8 CCorvantisProtocol::ReceiveArmCommand(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }
