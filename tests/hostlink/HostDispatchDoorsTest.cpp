// The host's door, floor, access and arming commands over serial link 1, on the program's
// doors: each row sends a frame and reads the reply and what the doors, their floors, their
// lock outputs, their link signals and their status records show afterwards. A refused row
// changes nothing, unless the row says what its earlier part did.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "access/Door.h"
#include "access/DoorFloors.h"
#include "access/Output.h"
#include "core/ControllerRecord.h"
#include "tests/hostlink/HostBench.h"

namespace {

constexpr u16 kPlain = 0;     // door 0: a door without floors
constexpr u16 kSecond = 1;    // door 1
constexpr u16 kCab = 2;       // door 2: an elevator door
constexpr u16 kWatched = 4;   // doors 0 to 3 are read back
constexpr u8 kUnlockTime = 7;
constexpr u64 kAllFloors = ~0ull;

struct Signal {
  u8 door;
  u8 code;
  u8 on;
};

struct DoorView {
  bool unlocked = false;
  bool byOperator = false;
  bool bySchedule = false;
  bool byAccess = false;
  u16 element = 0;
  u16 accessLeft = 0;
  u16 operatorLeft = 0;
  u32 shunt = 0;
  u8 readerLock = 0;
  u32 hostState = 0;
  bool armed = false;
  bool entryDelay = false;
};

// What a row can change, as one text so that a failure shows every difference.
struct Reading {
  DoorView doors[kWatched];
  u64 columns[CDoorFloors::kColumns] = {};
  u64 scheduleFlags = 0;
  std::vector<std::pair<u8, u8>> locks;     // lock-output requests: (output, mode)
  std::vector<Signal> signals;              // output link signals, in order
  std::vector<std::pair<u16, u16>> status;  // door status records: (door, parameter)
  std::vector<u16> messages;                // codes posted

  std::string Text() const {
    std::ostringstream out;
    for (u16 n = 0; n < kWatched; ++n) {
      const DoorView& d = doors[n];
      out << "door " << n << ": unlocked " << d.unlocked << " held " << d.byOperator << d.bySchedule << d.byAccess
          << " element " << d.element << " left " << d.accessLeft << "/" << d.operatorLeft << " shunt " << d.shunt
          << " readerLock " << unsigned(d.readerLock) << " hostState " << d.hostState << " armed " << d.armed
          << " entry " << d.entryDelay << "\n";
    }
    out << std::hex << "floors";
    for (u64 column : columns) out << " " << column;
    out << " flags " << scheduleFlags << std::dec << "\nlocks";
    for (const auto& [output, mode] : locks) out << " " << unsigned(output) << ":" << unsigned(mode);
    out << "\nsignals";
    for (const Signal& s : signals) out << " " << unsigned(s.door) << "/" << unsigned(s.code) << "/" << unsigned(s.on);
    out << "\nstatus" << std::hex;
    for (const auto& [door, parameter] : status) out << " " << door << ":" << parameter;
    out << std::dec << "\nmessages";
    for (u16 code : messages) out << " " << code;
    return out.str();
  }
};

// The bench with door 0 given an unlock time, door 2 made an elevator door and the host
// deciding; what the doors did before the first row is left out of every reading.
class DoorsBench {
 public:
  DoorsBench() {
    COutput::SetSignalObserver(&DoorsBench::Observe, this);
    CController::WorkLockGuard work(bench_.Controller());
    DecideLocally(false);
    DoorRecord plain = Door(kPlain).Fields();
    plain.unlockTime = kUnlockTime;
    Door(kPlain).SetRecord(plain, true);
    DoorRecord cab = Door(kCab).Fields();
    cab.hasFloors = 1;
    cab.unlockTime = kUnlockTime;
    Door(kCab).SetRecord(cab, true);
  }
  ~DoorsBench() { COutput::SetSignalObserver(nullptr, nullptr); }
  DoorsBench(const DoorsBench&) = delete;
  DoorsBench& operator=(const DoorsBench&) = delete;

  HostBench& Bench() { return bench_; }
  // Work lock held by the caller: decision mode 1 (the controller decides) or 2 (the host).
  void DecideLocally(bool on) {
    ControllerRecord settings = bench_.Controller().GetControllerRecord();
    settings.decisionMode = on ? 1 : 2;
    bench_.Controller().SetControllerRecord(settings, false);
  }
  CDoor& Door(u16 n) { return bench_.Rig().DoorAt(n); }

  // Everything until now is the start: later readings show only what came after it.
  void Forget() {
    bench_.AwaitIdle();
    CController::WorkLockGuard work(bench_.Controller());
    locksSeen_ = LockRequests().size();
    eventsSeen_ = bench_.Rig().Events().size();
    signals_.clear();
    bench_.Messages().Clear();
  }

  Reading Read() {
    bench_.AwaitIdle();
    CController::WorkLockGuard work(bench_.Controller());
    Reading reading;
    for (u16 n = 0; n < kWatched; ++n) {
      const CDoor& door = Door(n);
      reading.doors[n] = {door.IsUnlocked(),
                          door.IsHeldByOperator(),
                          door.IsHeldBySchedule(),
                          door.IsHeldByAccess(),
                          door.UnlockElement(),
                          door.Countdown(CDoor::kSlotAccess),
                          door.Countdown(CDoor::kSlotOperator),
                          door.ContactShuntCause(),
                          door.ReaderLockIndication(),
                          door.HostSetState(),
                          door.IsArmed(),
                          door.IsEntryDelayRunning()};
    }
    if (CDoorFloors* floors = Door(kCab).Floors()) {
      for (u8 k = 0; k < CDoorFloors::kFloors; ++k) {
        for (u8 c = 0; c < CDoorFloors::kColumns; ++c)
          if (floors->Floor(k).columns[c]) reading.columns[c] |= u64(1) << k;
        if (floors->ScheduleFloorFlag(k)) reading.scheduleFlags |= u64(1) << k;
      }
    }
    const std::vector<std::pair<u8, u8>> locks = LockRequests();
    reading.locks.assign(locks.begin() + std::min(locksSeen_, locks.size()), locks.end());
    reading.signals = signals_;
    const std::vector<EventRecord> events = bench_.Rig().Events();
    for (size_t n = std::min(eventsSeen_, events.size()); n < events.size(); ++n)
      if (events[n].Class() == u8(EventClass::kDoorStatus))
        reading.status.emplace_back(events[n].Source(), events[n].Parameter());
    for (const ControllerMessage& message : bench_.Messages().Messages()) reading.messages.push_back(message.code);
    return reading;
  }

 private:
  // "TICK OUTPUT MODE" per request of the on-board monitor.
  std::vector<std::pair<u8, u8>> LockRequests() {
    std::vector<std::pair<u8, u8>> requests;
    for (const std::string& line : bench_.Rig().Sim().Icm().OutputHistory()) {
      std::istringstream words(line);
      unsigned tick = 0, output = 0, mode = 0;
      if (words >> tick >> output >> mode) requests.emplace_back(u8(output), u8(mode));
    }
    return requests;
  }

  // Called with the work lock held, by the host's thread or the controller's.
  static void Observe(void* context, u8 door, u8 code, u8 on) {
    static_cast<DoorsBench*>(context)->signals_.push_back({door, code, on});
  }

  HostBench bench_;
  size_t locksSeen_ = 0;
  size_t eventsSeen_ = 0;
  std::vector<Signal> signals_;
};

using Change = std::function<void(Reading&)>;

struct Row {
  const char* name;
  std::vector<u8> messages;
  const char* reply;
  Change change;  // what the frame does to the start's reading; null: nothing
  std::function<void(DoorsBench&)> setup = nullptr;  // under the work lock, before the start
};

// Door 0 armed, with an entry delay of its own.
void ArmedWithEntryDelay(DoorsBench& doors) {
  DoorRecord record = doors.Door(kPlain).Fields();
  record.entryDelay = 30;
  doors.Door(kPlain).SetRecord(record, true);
  doors.Door(kPlain).SetArmed(true);
}

// Lock output n + 1 drives door n: mode 3 unlocked, 1 locked.
constexpr u8 kUnlockedMode = 3;
constexpr u8 kLockedMode = 1;
std::pair<u8, u8> LockOf(u16 door, u8 mode) { return {u8(door + 1), mode}; }

constexpr u8 kLinkHeldUnlocked = 21;
constexpr u8 kLinkArmDenied = 12;
constexpr u8 kLinkEntryDelay = 29;
constexpr u16 kMsgFloorsChanged = 37;
constexpr u16 kMsgForwardStatus = 46;
// Door status record parameters: the disable report (0x10), the floor report with its lock
// (0x20, 0x80), the shunt report by the host (0x02, 0x01).
constexpr u16 kStatusDisable = 0x10;
constexpr u16 kStatusFloorsLocked = 0xA0;
constexpr u16 kStatusShuntByHost = 0x03;

// The door unlocked by what holds it, its lock output following.
void Unlocked(Reading& r, u16 door) {
  r.doors[door].unlocked = true;
  r.locks.push_back(LockOf(door, kUnlockedMode));
}

// An operator or a schedule hold signals the door held unlocked.
void Held(Reading& r, u16 door) {
  Unlocked(r, door);
  r.signals.push_back({u8(door), kLinkHeldUnlocked, 1});
}

// The cab's enabled floors changed.
void FloorsChanged(Reading& r) { r.messages.push_back(kMsgFloorsChanged); }

void HeldByOperator(Reading& r, u16 door, u16 element, u16 seconds = 0) {
  Held(r, door);
  r.doors[door].byOperator = true;
  r.doors[door].element = element;
  r.doors[door].operatorLeft = seconds;
}

void HeldByAccess(Reading& r, u16 door, u16 element, u16 seconds) {
  Unlocked(r, door);
  r.doors[door].byAccess = true;
  r.doors[door].element = element;
  r.doors[door].accessLeft = seconds;
}

void HeldBySchedule(Reading& r, u16 door, u16 element) {
  Held(r, door);
  r.doors[door].bySchedule = true;
  r.doors[door].element = element;
}

std::vector<u8> Elevator(u8 door, u8 flags, u8 group, u64 mask = 0) {
  std::vector<u8> message = {25, 12, door, flags, group};
  for (int n = 0; n < 8; ++n) message.push_back(u8(mask >> (8 * n)));
  return message;
}

std::vector<u8> Join(std::initializer_list<std::vector<u8>> messages) {
  std::vector<u8> frame;
  for (const std::vector<u8>& message : messages) frame.insert(frame.end(), message.begin(), message.end());
  return frame;
}

constexpr u16 kExternal = 257;
constexpr u16 kDoubleSwipe = 269;
constexpr u16 kTripleSwipe = 270;
constexpr u16 kAccessCommand = 259;
constexpr u8 kOff = 0x08;  // bit 3 of the elevator command: the hold released

std::vector<Row> Rows() {
  return {
      // 24: the host's access decision.
      {"24 grants: an access of the door's unlock time", {24, 3, 0, 0x00}, "06",
       [](Reading& r) {
         HeldByAccess(r, kPlain, kAccessCommand, kUnlockTime);
         r.signals.push_back({0, 0, 1});
       }},
      {"24 denies: the denial's signal, no unlock", {24, 3, 0, 0x80}, "06",
       [](Reading& r) { r.signals.push_back({0, 1, 1}); }},
      {"24 grants without an unlock", {24, 3, 0, 0x08}, "06", [](Reading& r) { r.signals.push_back({0, 0, 1}); }},
      {"24 door 16 refused", {24, 3, 16, 0x00}, "05", nullptr},

      // 25: the elevator door's floors.
      {"25 operator hold of every floor", Elevator(kCab, 0x00, 1), "06",
       [](Reading& r) {
         HeldByOperator(r, kCab, 0);
         r.columns[CDoorFloors::kColumnOperator] = kAllFloors;
         FloorsChanged(r);
       }},
      {"25 with the mask: the schedule floors are the operator's", Elevator(kCab, 0x10, 9, 0x8000000000000005ull), "06",
       [](Reading& r) {
         HeldByOperator(r, kCab, 0);
         r.scheduleFlags = 0x8000000000000005ull;
         r.columns[CDoorFloors::kColumnOperator] = 0x8000000000000005ull;
         FloorsChanged(r);
       }},
      {"25 hold then release", Join({Elevator(kCab, 0x00, 1), Elevator(kCab, kOff, 1)}), "06",
       [](Reading& r) {
         r.locks = {LockOf(kCab, kUnlockedMode), LockOf(kCab, kLockedMode)};
         r.signals = {{kCab, kLinkHeldUnlocked, 1}, {kCab, kLinkHeldUnlocked, 0}};
         r.messages = {kMsgFloorsChanged, kMsgFloorsChanged};
       }},
      {"25 schedule hold: the host's element", Elevator(kCab, 0x40, 1), "06",
       [](Reading& r) {
         HeldBySchedule(r, kCab, kExternal);
         r.columns[CDoorFloors::kColumnSchedule] = kAllFloors;
         FloorsChanged(r);
       }},
      {"25 access decision", Elevator(kCab, 0x80, 1), "06",
       [](Reading& r) {
         HeldByAccess(r, kCab, kAccessCommand, kUnlockTime);
         r.columns[CDoorFloors::kColumnAccess] = kAllFloors;
         r.signals.push_back({kCab, 0, 1});
         FloorsChanged(r);
       }},
      {"25 door 16 refused", Elevator(16, 0x00, 1), "05", nullptr},
      {"25 door without floors refused", Elevator(kPlain, 0x00, 1), "05", nullptr},
      {"25 group 252 refused", Elevator(kCab, 0x00, 252), "05", nullptr},
      {"25 group 255 refused", Elevator(kCab, 0x00, 255), "05", nullptr},
      {"25 group 255 ignored under the mask", Elevator(kCab, 0x10, 255, 0x3), "06",
       [](Reading& r) {
         HeldByOperator(r, kCab, 0);
         r.scheduleFlags = 0x3;
         r.columns[CDoorFloors::kColumnOperator] = 0x3;
         FloorsChanged(r);
       }},
      {"25 kind 3 refused after the mask", Elevator(kCab, 0xD0, 0, 0x3), "05",
       [](Reading& r) { r.scheduleFlags = 0x3; }},
      {"25 kind 3 refused", Elevator(kCab, 0xC0, 1), "05", nullptr},

      // 27: the unlock command by kind.
      {"27 operator hold", {27, 3, 0, 0x20}, "06", [](Reading& r) { HeldByOperator(r, kPlain, kExternal); }},
      {"27 operator hold, double swipe", {27, 3, 0, 0x28}, "06",
       [](Reading& r) { HeldByOperator(r, kPlain, kDoubleSwipe); }},
      {"27 operator hold, triple swipe", {27, 3, 0, 0x38}, "06",
       [](Reading& r) { HeldByOperator(r, kPlain, kTripleSwipe); }},
      {"27 operator hold released", {27, 3, 0, 0x00}, "06", [](Reading& r) { r.doors[kPlain].element = kExternal; }},
      {"27 schedule hold", {27, 3, 0, 0x60}, "06", [](Reading& r) { HeldBySchedule(r, kPlain, 0); }},
      {"27 access of the door's unlock time", {27, 3, 0, 0xA0}, "06",
       [](Reading& r) { HeldByAccess(r, kPlain, kExternal, kUnlockTime); }},
      {"27 kind 3 does nothing", {27, 3, 0, 0xE0}, "06", nullptr},
      {"27 door 16 refused", {27, 3, 16, 0x20}, "05", nullptr},

      // 28 and 31: the operator's timed unlocks.
      {"28 an access of 5 s", {28, 5, 0, 5, 0, 0}, "06", [](Reading& r) { HeldByAccess(r, kPlain, kExternal, 5); }},
      {"28 time little-endian", {28, 5, 0, 0x2C, 0x01, 0}, "06",
       [](Reading& r) { HeldByAccess(r, kPlain, kExternal, 300); }},
      {"28 door 16 refused", {28, 5, 16, 5, 0, 0}, "05", nullptr},
      {"31 mode 1 holds for 10 s", {31, 6, 0, 1, 10, 0, 0}, "06",
       [](Reading& r) { HeldByOperator(r, kPlain, kExternal, 10); }},
      {"31 mode 0 an access of 10 s", {31, 6, 0, 0, 10, 0, 0}, "06",
       [](Reading& r) { HeldByAccess(r, kPlain, kExternal, 10); }},
      {"31 door 16 refused", {31, 6, 16, 1, 10, 0, 0}, "05", nullptr},

      // 29: the contact shunt or the reader lock, then a status record.
      {"29 shunts the contact", {29, 3, kSecond, 0x22}, "06",
       [](Reading& r) {
         r.doors[kSecond].shunt = 1;
         r.status.emplace_back(kSecond, kStatusDisable | kStatusShuntByHost);
         r.messages.push_back(kMsgForwardStatus);
       }},
      {"29 reader lock on", {29, 3, kSecond, 0x20}, "06",
       [](Reading& r) {
         r.doors[kSecond].readerLock = 1;
         r.signals.push_back({kSecond, 22, 1});
         r.status.emplace_back(kSecond, kStatusDisable);
       }},
      {"29 door 16 refused", {29, 3, 16, 0x22}, "05", nullptr},

      // 32: the operator's floor lock.
      {"32 locks every floor", {32, 4, kCab, 0x20, 1}, "06",
       [](Reading& r) {
         r.columns[CDoorFloors::kColumnLocked] = kAllFloors;
         r.status.emplace_back(kCab, kStatusFloorsLocked);
         FloorsChanged(r);
       }},
      {"32 door 16 refused", {32, 4, 16, 0x20, 1}, "05", nullptr},
      {"32 door without floors refused", {32, 4, kPlain, 0x20, 1}, "05", nullptr},
      {"32 group 252 refused", {32, 4, kCab, 0x20, 252}, "05", nullptr},

      // 37: a door event signalled, the host's state set while the host decides.
      {"37 host state 23 on", {37, 4, 0, 0x20, 23}, "06",
       [](Reading& r) {
         r.doors[kPlain].hostState = 23;
         r.signals = {{0, 23, 1}, {0, 23, 1}};
       }},
      {"37 host state 23 on, then off", Join({{37, 4, 0, 0x20, 23}, {37, 4, 0, 0x00, 23}}), "06",
       [](Reading& r) { r.signals = {{0, 23, 1}, {0, 23, 1}, {0, 23, 0}, {0, 23, 0}}; }},
      {"37 another code: the signal alone", {37, 4, 0, 0x20, 5}, "06",
       [](Reading& r) { r.signals.push_back({0, 5, 1}); }},
      {"37 deciding locally: the signal alone", {37, 4, 0, 0x20, 28}, "06",
       [](Reading& r) { r.signals.push_back({0, 28, 1}); }, [](DoorsBench& doors) { doors.DecideLocally(true); }},
      {"37 code 40 refused", {37, 4, 0, 0x20, 40}, "05", nullptr},
      {"37 door 16 refused", {37, 4, 16, 0x20, 23}, "05", nullptr},

      // 66: arming.
      {"66 door 1 asks to arm: denied outside its arming schedule", {66, 3, 1, 1}, "06",
       [](Reading& r) { r.signals.push_back({0, kLinkArmDenied, 1}); }},
      {"66 every door asks to arm", {66, 3, 0, 1}, "06",
       [](Reading& r) {
         for (u8 door = 0; door < IoRig::kDoors; ++door) r.signals.push_back({door, kLinkArmDenied, 1});
       }},
      {"66 entry delay at an unarmed door: nothing", {66, 3, 1, 0}, "06", nullptr},
      {"66 entry delay at an armed door", {66, 3, 1, 0}, "06",
       [](Reading& r) {
         r.doors[kPlain].entryDelay = true;
         r.signals.push_back({0, kLinkEntryDelay, 1});
       },
       ArmedWithEntryDelay},
      {"66 door 17 refused", {66, 3, 17, 1}, "05", nullptr},

      // A refusal stops the frame; what came before it stays done.
      {"third message refused, the first two done",
       Join({{27, 3, 0, 0x20}, {29, 3, kSecond, 0x22}, {32, 4, kPlain, 0x20, 1}}), "05",
       [](Reading& r) {
         HeldByOperator(r, kPlain, kExternal);
         r.doors[kSecond].shunt = 1;
         r.status.emplace_back(kSecond, kStatusDisable | kStatusShuntByHost);
         r.messages.push_back(kMsgForwardStatus);
       }},
  };
}

TEST(HostDispatchDoors, EachCommandOnTheDoors) {
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    DoorsBench doors;
    if (row.setup) {
      CController::WorkLockGuard work(doors.Bench().Controller());
      row.setup(doors);
    }
    doors.Forget();
    Reading expected = doors.Read();
    if (row.change) row.change(expected);
    EXPECT_EQ(doors.Bench().Send(row.messages), row.reply);
    EXPECT_EQ(doors.Read().Text(), expected.Text());
  }
}

// The refusal's line names the code and the reason, so that a host's failed frame can be
// traced to the message that stopped it.
TEST(HostDispatchDoors, ARefusalPrintsItsReason) {
  struct Case {
    std::vector<u8> message;
    const char* line;
  };
  const Case cases[] = {
      {{24, 3, 16, 0}, "code 24 sub 0 refused: index"},
      {Elevator(kPlain, 0x00, 1), "code 25 sub 0 refused: object"},
      {Elevator(kCab, 0x00, 252), "code 25 sub 0 refused: index"},
      {Elevator(kCab, 0xC0, 1), "code 25 sub 0 refused: mode"},
      {{32, 4, kPlain, 0x20, 1}, "code 32 sub 0 refused: object"},
      {{37, 4, 0, 0x20, 40}, "code 37 sub 0 refused: index"},
      {{66, 3, 17, 1}, "code 66 sub 0 refused: index"},
  };
  DoorsBench doors;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    doors.Bench().Rig().Board().ClearRecords();
    EXPECT_EQ(doors.Bench().Send(c.message), "05");
    EXPECT_TRUE(doors.Bench().Rig().Board().HasDebugLine(std::string("CCorvantisProtocol::ProcessMessage ") + c.line));
  }
}

// The host's timed unlock runs down with the door's seconds, and the lock output follows.
TEST(HostDispatchDoors, ATimedUnlockRelocksWhenItsTimeIsUp) {
  DoorsBench doors;
  doors.Forget();
  EXPECT_EQ(doors.Bench().Send({28, 5, 0, 5, 0, 0}), "06");
  for (u16 second = 1; second <= 5; ++second) {
    CController::WorkLockGuard work(doors.Bench().Controller());
    EXPECT_TRUE(doors.Door(kPlain).IsUnlocked()) << second;
    doors.Door(kPlain).TickTimers();
  }
  const Reading reading = doors.Read();
  EXPECT_FALSE(reading.doors[kPlain].unlocked);
  EXPECT_FALSE(reading.doors[kPlain].byAccess);
  const std::vector<std::pair<u8, u8>> locks = {LockOf(kPlain, kUnlockedMode), LockOf(kPlain, kLockedMode)};
  EXPECT_EQ(reading.locks, locks);
}

}  // namespace
