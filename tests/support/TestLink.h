#pragma once
// A link frame over no carrier: it records what the frame layer sends and asks of its link,
// and hands over frames and reply bytes as a serial receiver does (the work lock taken for
// a frame and for a reply byte that ends an answer, let go before the reply is written).
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/Controller.h"
#include "hostlink/CorvantisProtocol.h"
#include "hostlink/LinkFrame.h"

// [address][N][messages][check] for the given message bytes.
std::vector<u8> MakeFrame(u8 address, std::vector<u8> messages);
std::vector<u8> Bytes(const std::string& hex);
std::string Hex(std::span<const u8> bytes);

class TestLink : public CLinkFrame {
 public:
  explicit TestLink(CCorvantisProtocol& protocol, u8 partnerPort = 0) : CLinkFrame(protocol, partnerPort) {}

  // A whole received frame (check byte included), as the receiver hands it over.
  void Receive(const std::vector<u8>& frame);
  // One byte while no frame is being assembled; whether the frame layer took it.
  bool Offer(u8 byte);
  // The probe answer's countdown expired.
  void ExpireProbe();

  // What was written, one entry each: "frame 83 02 00 7C", "broadcast C0 ..." or "byte 06".
  std::vector<std::string> sends;
  // The last entry; "" when nothing was sent.
  std::string LastSend() const { return sends.empty() ? "" : sends.back(); }
  std::string TakeSends();
  std::vector<u16> restarts;  // time-outs given to RestartReceive
  u32 badFrames = 0;
  u32 accepted = 0;
  std::vector<u16> probeDelays;
  // Called inside SendFrame, work lock released: the test looks at the world mid-send.
  std::function<void()> duringSend;

  void SetHunting(bool on) { flags_.hunting = on ? 1 : 0; }
  void SetFirstTimeout(u16 timeout) { settings_.firstTimeout = timeout; }

 protected:
  void ApplyPendingSettings() override {}
  void RestartReceive(u16 timeout) override { restarts.push_back(timeout); }
  void OnBadFrame() override { ++badFrames; }
  void SendFrame(u8 broadcast) override;
  void SendControlByte(u8 code) override;
  void OnFrameAccepted() override { ++accepted; }
  void StartProbeReply(u16 delay) override { probeDelays.push_back(delay); }
};
