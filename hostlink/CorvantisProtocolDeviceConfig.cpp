// CCorvantisProtocol: the configuration of doors, readers, relays, inputs and outputs from the host.
#include "hostlink/CorvantisProtocol.h"

u8 CCorvantisProtocol::ReceiveDoorBlock(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }

u8 CCorvantisProtocol::ReceiveDoorConfig(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }

u8 CCorvantisProtocol::ReceiveRelayConfig(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }

u8 CCorvantisProtocol::ReceiveInputConfig(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }

u8 CCorvantisProtocol::ReceiveOutputConfig(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }
