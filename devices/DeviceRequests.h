#pragma once
// The I/O-control codes and blocks of the board's device drivers, shared by the program's
// clients and the board's models. Blocks that carry pointers live only inside this process.
#include <cstddef>

#include "platform/Types.h"

namespace devices {

// "SPI1:": the I/O microcontroller and, while routed, the expansion chain.
inline constexpr char16_t kSpiName[] = u"SPI1:";
constexpr u32 kSpiTransfer = 1;    // in: SpiTransfer; full duplex
constexpr u32 kSpiRouteChain = 2;  // in: u8, 1 to the chain, 0 back to the MCU
constexpr u32 kSpiResetMcu = 3;
constexpr u32 kSpiSetIrqEvent = 5;  // in: SpiIrqEvent
constexpr u32 kSpiPrepareChain = 6;

struct SpiTransfer {
  u8 length = 0;
  u8 padding[3] = {};
  const u8* send = nullptr;
  u8* receive = nullptr;
};

struct SpiIrqEvent {
  u32 zero = 0;
  u32 event = 0;  // an event id (platform/EventIds.h); 0 removes the event
};
static_assert(sizeof(SpiIrqEvent) == 8);

// "ICM1:": the on-board monitor.
inline constexpr char16_t kIcmName[] = u"ICM1:";
constexpr u32 kIcmRegister = 1;       // in: IcmRegistration
constexpr u32 kIcmReadTamper = 2;     // in: 8 bytes; out: 3 bytes, byte 2 tamper open
constexpr u32 kIcmSetRelay = 3;       // in: 8 bytes, byte 1 relay 1..4, byte 2 value
constexpr u32 kIcmSetOutput = 4;      // in: 8 bytes, byte 1 output 1..8, byte 2 mode
constexpr u32 kIcmReadLine = 5;       // in: u8 line 1..4; out: 5 bytes, byte 2 the state
constexpr u32 kIcmReadLockPower = 6;  // in: u8; out: 5 bytes, byte 1 fault
constexpr u32 kIcmReadJumpers = 8;    // out: u8
constexpr u8 kIcmKindTamper = 2;
constexpr u8 kIcmKindLockLine = 8;
constexpr u8 kIcmKindLockPower = 10;
constexpr u8 kIcmLineNormal = 1;
constexpr u8 kIcmLineFailure = 2;
constexpr u8 kIcmRelayOn = 1;
constexpr u8 kIcmRelayOff = 3;
constexpr u8 kIcmJumperJp2 = 0x20;
constexpr u8 kIcmJumperJp3 = 0x10;

struct IcmRegistration {
  u8 kind = 0;
  u8 line = 0;
  u8 padding[2] = {};
  u32 event = 0;  // an event id
};
static_assert(sizeof(IcmRegistration) == 8 && offsetof(IcmRegistration, event) == 4);

// "PMM1:": power lines, reader power, the charge set-point and two readings.
inline constexpr char16_t kPmmName[] = u"PMM1:";
constexpr u32 kPmmRegister = 1;  // in: PmmRegistration
constexpr u32 kPmmReadLine = 2;  // in: u8 line; out: 3 bytes, byte 2 active
constexpr u32 kPmmReaderPowerOff = 10;
constexpr u32 kPmmReaderPowerOn = 11;
constexpr u32 kPmmSetValue = 16;    // in: u32 0..100
constexpr u32 kPmmReadValueA = 17;  // out: u32
constexpr u32 kPmmReadValueB = 18;  // out: u32
constexpr u8 kPmmLineAc = 3;
constexpr u8 kPmmLineDc = 4;
constexpr u8 kPmmLineAux = 5;
constexpr u8 kPmmLineReader = 6;
constexpr u8 kPmmLineWarning = 11;

struct PmmRegistration {
  u8 line = 0;
  u8 padding[3] = {};
  u32 event = 0;  // an event id
};
static_assert(sizeof(PmmRegistration) == 8 && offsetof(PmmRegistration, event) == 4);

// "IIC1:": the clock chip behind the I2C bus.
inline constexpr char16_t kI2cName[] = u"IIC1:";
constexpr u32 kI2cRead = 0x1E2008;
constexpr u32 kI2cWrite = 0x1E200C;
constexpr u8 kRtcAddress = 0xD0;
constexpr u8 kRtcRegisters = 8;
constexpr u8 kRtcControlRegister = 7;

struct I2cRequest {
  u8 address = 0;
  u8 reg = 0;
  u8 count = 0;
  u8 padding = 0;
  u8* data = nullptr;
};

// "UIO1:": the network adapters' user-mode I/O.
inline constexpr char16_t kUioName[] = u"UIO1:";
constexpr u32 kNdisOpenDevice = 0x120800;     // in: the adapter name, UTF-16LE, no terminator
constexpr u32 kNdisNicStatistics = 0x120824;  // in/out: NicStatistics
inline constexpr char16_t kAdapter1Name[] = u"LAN90001";
inline constexpr char16_t kAdapter2Name[] = u"LAN90002";
constexpr u32 kMediaConnected = 0;
constexpr u32 kMediaDisconnected = 1;

struct NicStatistics {
  u32 size = 0;  // sizeof(NicStatistics)
  u32 mediaState = 0;
  u32 reserved = 0;
  u8 description[100] = {};
};
static_assert(sizeof(NicStatistics) == 112 && offsetof(NicStatistics, mediaState) == 4);
static_assert(offsetof(NicStatistics, description) == 12);

}  // namespace devices
