#include "hostlink/CorvantisProtocol.h"

CCorvantisProtocol::CCorvantisProtocol() = default;
CCorvantisProtocol::~CCorvantisProtocol() = default;
u8 CCorvantisProtocol::ProcessMessage(const u8*, u8, Answer, CLinkFrame&) { return 0; }
u8 CCorvantisProtocol::GetMessageLength(u8) const { return 0; }
u32 CCorvantisProtocol::BuildMessageHeader(u8, u8*) const { return 0; }
bool CCorvantisProtocol::BuildPollReply(const LinkFrameFlags&, Answer) { return false; }
bool CCorvantisProtocol::BuildAddressReply(Answer) { return false; }
bool CCorvantisProtocol::BuildLinkStatusMessage(Answer, u16, std::span<const u16, kLinkStatistics>,
                                                std::span<const u16, kLinkStatistics>) {
  return false;
}
bool CCorvantisProtocol::FillEventMessages(Answer) { return false; }
bool CCorvantisProtocol::BuildStatusSnapshot(Answer) { return false; }
bool CCorvantisProtocol::BuildCardSyncUpload(Answer) { return false; }
void CCorvantisProtocol::ClearAnswerMarks() {}
void CCorvantisProtocol::DecompressFirmwareReceiveBuffer() {}
void CCorvantisProtocol::FlashApplication() {}
void CCorvantisProtocol::FlashOsImage() {}
void CCorvantisProtocol::RestorePending(u8, u8) {}
void CCorvantisProtocol::SetBootSet() {}
void CCorvantisProtocol::ResetFirmwareDownload() {}
