#pragma once
// The host protocol on the program's real objects: the controller with the real device,
// access and link parts on the simulated board (IoRig), communication mode 1, loop address 3,
// and serial link 1 on a test line whose far end the bench writes frames to and reads the
// reply from, as a host does. Effects are read from the real objects, the board's device
// models and the messages posted.
// Helpers are added each in its own block.
#include <functional>
#include <string>
#include <vector>

#include "hostlink/CorvantisProtocol.h"
#include "tests/access/IoRig.h"

class HostBench {
 public:
  static constexpr u8 kAddress = 0x83;

  // more: further changes of the factories, after the bench's own; commMode: the network
  // settings' mode at start (2 also opens serial link 3, on a line of its own).
  explicit HostBench(const std::function<void(ControllerParts&)>& more = {}, u8 commMode = 1);
  HostBench(const HostBench&) = delete;
  HostBench& operator=(const HostBench&) = delete;

  IoRig& Rig() { return rig_; }
  CController& Controller() { return rig_.Controller(); }
  CCorvantisProtocol& Protocol();
  MessageLog& Messages() { return rig_.Messages(); }

  // Writes the frame [0x83][N][messages][check] and gives the reply as hex ("05", "06", or
  // the answer frame's bytes "83 0E ..."); an answer frame is acknowledged with 6 unless ack
  // is false. Empty when nothing came within the wait.
  std::string Send(const std::vector<u8>& messages, bool ack = true);
  std::string Poll(bool ack = true) { return Send({0}, ack); }
  // The messages of an answer frame (its bytes 2 to N), as hex; empty for a one-byte reply.
  static std::string Messages(const std::string& reply);
  // Polls until an answer without the link status message 93 comes (the link's first report
  // taken); gives that reply.
  std::string TakeFirstReport();
  // Writes one raw byte (a reply to an answer: 4, 5 or 6).
  void Reply(u8 byte);
  // What the link did with everything written so far is done: a frame that changes nothing
  // was answered.
  void Sync();
  // The controller thread has handled what the commands posted.
  void AwaitIdle() { rig_.Harness().AwaitIdle(); }

 private:
  std::string ReadReply();

  int far_ = -1;
  IoRig rig_;
};
