#pragma once
// The host's configuration messages on the program's real owners: HostBench's controller
// with its doors, readers, inputs, outputs and relays, records preset to a fill pattern so that
// every byte a message writes shows, the status word and the communication mode set as a test
// needs them, and one door's or one reader's slot left empty when asked.
#include <vector>

#include "tests/hostlink/HostBench.h"

class ConfigBench : public HostBench {
 public:
  static constexpr u8 kFill = 0xA5;
  static constexpr int kNone = -1;

  struct Slots {
    int emptyDoor = kNone;    // that door's factory makes nothing
    int emptyReader = kNone;  // that reader's factory makes nothing
    u8 commMode = 1;          // at start; 2 opens serial links 1 and 3
  };

  ConfigBench() : ConfigBench(Slots{kNone, kNone, 1}) {}
  explicit ConfigBench(Slots slots);

  // The owners' records filled with kFill through their setters (apply 0). The controller
  // record keeps its bytes 212 (loop address) and 214 (communication mode).
  void PresetController();
  void PresetDoor(u16 door);
  void PresetReader(u16 reader);
  void PresetInput(u16 input);
  void PresetOutput(u16 output);
  void PresetRelay(u16 relay);

  // Takes the work lock.
  void SetStatusBits(u32 low, u32 high = 0);
  // The serial link of port (1 or 3) is adopted as a host's first frame on it does.
  void SetCommMode(u8 port);

  // The records as bytes, read under the work lock; empty when the object is absent.
  std::vector<u8> ControllerBytes();
  std::vector<u8> DoorBytes(u16 door);
  std::vector<u8> ReaderBytes(u16 reader);
  std::vector<u8> InputBytes(u16 input);
  std::vector<u8> OutputBytes(u16 output);
  std::vector<u8> RelayBytes(u16 relay);

  // The table ids of the table-change messages (32) posted so far, in order.
  std::vector<u16> TableChanges();
};
