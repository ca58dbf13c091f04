// CCorvantisProtocol: the controller record's configuration from the host: the report entries
// and the controller settings with the host link's time-outs.
#include "hostlink/CorvantisProtocol.h"

u8 CCorvantisProtocol::ReceiveReportConfig(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }

u8 CCorvantisProtocol::ReceiveControllerConfig(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }
