// CCorvantisProtocol: code 62, the host's resets and table clears by sub-code.
#include "hostlink/CorvantisProtocol.h"

u8 CCorvantisProtocol::ReceiveStartupAcknowledge(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }

u8 CCorvantisProtocol::ReceiveSoftReset(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }

u8 CCorvantisProtocol::ReceiveHardReset(const u8*, u8, Answer, CLinkFrame&) { return Refuse(kNotBuilt); }

const std::array<CCorvantisProtocol::Handler, 256>& CCorvantisProtocol::ResetHandlers() {
  using P = CCorvantisProtocol;
  static const std::array<Handler, 256> handlers = [] {
    std::array<Handler, 256> table{};
    table[0] = &P::ReceiveStartupAcknowledge;
    table[1] = &P::ReceiveSoftReset;
    table[2] = &P::ReceiveHardReset;
    for (const u8 subCode : {15, 22, 23, 31}) table[subCode] = &P::AcceptWithoutEffect;
    table[28] = &P::ClearEventsAndStatistics;
    table[29] = &P::RequestLinkReport;
    return table;
  }();
  return handlers;
}
