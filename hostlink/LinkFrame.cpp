#include "hostlink/LinkFrame.h"

#include "hostlink/CorvantisProtocol.h"

CLinkFrame::CLinkFrame(CCorvantisProtocol& protocol, u8 partnerPort) : protocol_(protocol), partnerPort_(partnerPort) {}
CLinkFrame::~CLinkFrame() = default;
void CLinkFrame::OnFrameReceived() {}
void CLinkFrame::ProcessFrame() {}
u8 CLinkFrame::OnReplyByte(u8) { return 0; }
bool CLinkFrame::EndsAnswer(u8) const { return false; }
void CLinkFrame::OnNak(u8) {}
void CLinkFrame::CountEvent(u8, u8) {}
void CLinkFrame::SendReply(u16) {}
void CLinkFrame::FinishReply(u8) {}
void CLinkFrame::SendChosenReply() {}
u8 CLinkFrame::CheckFrame() { return 0; }
bool CLinkFrame::RelaysSettings() const { return false; }
bool CLinkFrame::IsRelayHead() const { return false; }
bool CLinkFrame::IsRelayTail() const { return false; }
void CLinkFrame::RotateChecksum(u8& value) { value = static_cast<u8>((value << 1) | (value >> 7)); }
u8 CLinkFrame::ComputeCheck(std::span<const u8>) { return 0; }
bool CLinkFrame::MatchesAddress(u8 address, u8 own) { return ((address ^ own) & 0x9F) == 0; }
u8 CLinkFrame::OwnAddressByte() { return 0; }
CLinkFrame* CLinkFrame::Partner() const { return nullptr; }
u16 CLinkFrame::TakeReportFlags() { return 0; }
bool CLinkFrame::IsLinkUp() { return false; }
void CLinkFrame::ResetSharedState() {}
void CLinkFrame::SetTickSource(TickSource) {}
void CLinkFrame::SetRandomSource(RandomSource) {}
u32 CLinkFrame::Now() { return 0; }
u8 CLinkFrame::RandomByte() { return 0; }
