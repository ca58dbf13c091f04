// The timer service, the watchdog and the indicator with their own threads and many
// callers at once.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <barrier>
#include <cstring>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "core/IndicatorDevice.h"
#include "core/ObjectHandle.h"
#include "core/RecordQueue.h"
#include "core/TimerManager.h"
#include "core/WatchDog.h"
#include "platform/Time.h"
#include "tests/support/RecordingDevice.h"
#include "tests/support/TestBoard.h"

namespace {

constexpr u32 kNoTickPeriod = 0xFFFFFFF0;

// The expiry callback of the tests: appends the record to a real record queue.
void QueueRecord(void* context, const TimerRecord* record) {
  static_cast<CRecordQueue*>(context)->PushBuffer(sizeof *record, record);
}

// Takes every queued record out; counts them by key.
void Drain(CRecordQueue& queue, std::map<u32, u32>* byKey) {
  u32 length = 0;
  const void* data = nullptr;
  while (queue.PeekBuffer(&length, &data) == 1) {
    if (byKey && length == sizeof(TimerRecord)) {
      TimerRecord record;
      std::memcpy(&record, data, sizeof record);
      ++(*byKey)[record.key];
    }
    queue.PopFront();
  }
}

// Waits (bounded) until done() holds.
template <typename Done>
bool Await(Done done) {
  for (int i = 0; i < 20000; ++i) {
    if (done()) return true;
    platform::Sleep(1);
  }
  return done();
}

constexpr u32 kWorkers = 4;
constexpr u32 kKeysEach = 20;
constexpr u32 kOpsEach = 3000;

// A worker's last request for one of its keys.
struct Filed {
  bool live = false;
  u32 mode = 0;
};

TEST(ThreadsTimerStress, OwnersChurnWhilePassesRun) {
  TestBoard board;
  CRecordQueue queue(4096);
  CTimerManager timers(&queue, &QueueRecord, kNoTickPeriod, 2);
  ASSERT_TRUE(timers.CreateSecondList(kTimerRelay));
  std::array<std::array<Filed, kKeysEach>, kWorkers> last{};
  auto key = [](u32 worker, u32 i) { return MakeObjectHandle(ObjectKind::kInput, worker * 100 + i); };
  // Workers alternate between the two lists by key.
  auto type = [](u32 i) { return u8(i % 2 ? kTimerRelay : kTimerInputShunt); };

  std::atomic<u32> working{kWorkers};
  std::vector<std::thread> threads;
  for (u32 w = 0; w < kWorkers; ++w) {
    threads.emplace_back([&, w] {
      std::mt19937 random(w + 1);
      for (u32 n = 0; n < kOpsEach; ++n) {
        const u32 i = random() % kKeysEach;
        const u32 op = random() % 4;
        if (op == 3) {
          timers.CancelTimer(key(w, i), type(i));
          last[w][i] = Filed{};
          continue;
        }
        const u32 mode = op == 0 ? kTimerOneShot : kTimerPeriodic;
        TimerRecord record{key(w, i), type(i), 0, n, u32(1 + random() % 3), mode};
        EXPECT_TRUE(timers.AddTimer(&record));
        last[w][i] = Filed{true, mode};
        timers.GetRemaining(key(w, i), type(i));
      }
      --working;
    });
  }
  std::thread passes([&] {
    while (working.load() > 0) timers.RunPass();
  });
  std::thread consumer([&] {
    while (working.load() > 0) Drain(queue, nullptr);
  });
  for (auto& t : threads) t.join();
  passes.join();
  consumer.join();
  Drain(queue, nullptr);

  // What survived, with the ticks each has left, decides what the next passes hand back:
  // a one-shot expires once at its last tick, a periodic timer first there and then once
  // per reload (its last filing's 2, 4 or 6 ticks).
  constexpr u32 kPasses = 14;
  std::array<std::array<u32, kKeysEach>, kWorkers> left{};
  size_t survivors = 0;
  for (u32 w = 0; w < kWorkers; ++w) {
    for (u32 i = 0; i < kKeysEach; ++i) {
      left[w][i] = timers.List(type(i))->GetRemaining(key(w, i), type(i));
      if (!last[w][i].live) {
        EXPECT_EQ(left[w][i], 0u);
      }
      if (left[w][i] != 0) ++survivors;  // an expired one-shot has gone
    }
  }
  EXPECT_EQ(timers.List(kTimerInputShunt)->TimerCount() + timers.List(kTimerRelay)->TimerCount(), survivors);

  std::map<u32, std::vector<u32>> expiredAt;
  for (u32 p = 1; p <= kPasses; ++p) {
    timers.RunPass();
    std::map<u32, u32> got;
    Drain(queue, &got);
    for (auto [k, n] : got) {
      EXPECT_EQ(n, 1u);  // one expiry per timer and pass
      expiredAt[k].push_back(p);
    }
  }
  for (u32 w = 0; w < kWorkers; ++w) {
    for (u32 i = 0; i < kKeysEach; ++i) {
      SCOPED_TRACE("worker " + std::to_string(w) + " key " + std::to_string(i));
      const std::vector<u32>& at = expiredAt[key(w, i)];
      if (left[w][i] == 0) {
        EXPECT_TRUE(at.empty());
      } else if (last[w][i].mode == kTimerOneShot) {
        EXPECT_EQ(at, std::vector<u32>{left[w][i]});
      } else {
        ASSERT_GE(at.size(), 2u);
        EXPECT_EQ(at[0], left[w][i]);
        const u32 reload = at[1] - at[0];
        EXPECT_TRUE(reload == 2 || reload == 4 || reload == 6) << reload;
        for (size_t n = 1; n < at.size(); ++n) EXPECT_EQ(at[n] - at[n - 1], reload);
        EXPECT_EQ(at.size(), 1 + (kPasses - at[0]) / reload);
      }
    }
  }
}

TEST(ThreadsTimerService, TheTickExpiresTimersOnTheListThreads) {
  TestBoard board;
  CRecordQueue queue(64);
  {
    CTimerManager timers(&queue, &QueueRecord, 20, 2);
    ASSERT_TRUE(timers.CreateSecondList(kTimerRelay));
    TimerRecord oneShot{MakeObjectHandle(ObjectKind::kDoor, 1), kTimerDoorCardWait, 0, 0, 1, kTimerOneShot};
    TimerRecord relay{MakeObjectHandle(ObjectKind::kRelay, 7), kTimerRelay, 0, 0, 1, kTimerPeriodic};
    ASSERT_TRUE(timers.AddTimer(&oneShot));
    ASSERT_TRUE(timers.AddTimer(&relay));
    std::map<u32, u32> got;
    EXPECT_TRUE(Await([&] {
      Drain(queue, &got);
      return got[oneShot.key] == 1 && got[relay.key] >= 3;
    }));
    EXPECT_EQ(timers.List(kTimerDoorCardWait)->TimerCount(), 0u);
  }  // deleted while its threads run
}

// ---------------------------------------------------------------------------------------

constexpr u32 kReporters = 8;
constexpr u32 kRounds = 200;

// Each reporter owns bit t, reported once a round, and bit 8 + t, which it registers,
// reports and unregisters again within the round, while the watchdog's thread runs.
TEST(ThreadsWatchDogMasks, EveryRoundInWhichAllReportedRearms) {
  TestBoard board;
  RecordingDevice device(u"WDM1:");
  CWatchDog watchdog(120000, false);
  for (u32 t = 0; t < kReporters; ++t) watchdog.Register(1u << t);
  ASSERT_TRUE(Await([&] { return device.Calls().size() >= 2; }));  // started, time-out set
  auto rearms = [&] {
    u32 n = 0;
    for (const auto& call : device.Calls()) n += call.code == CWatchDog::kCodeSetTimeout && call.U32() == 120000;
    return n;
  };
  const u32 before = rearms();

  std::barrier round(kReporters + 1);
  std::vector<std::thread> threads;
  for (u32 t = 0; t < kReporters; ++t) {
    threads.emplace_back([&, t] {
      for (u32 r = 0; r < kRounds; ++r) {
        round.arrive_and_wait();
        const u32 extra = 1u << (8 + t);
        watchdog.Register(extra);
        watchdog.ReportAlive(extra);
        watchdog.ReportAlive(1u << t);
        watchdog.Unregister(extra);
        round.arrive_and_wait();
      }
    });
  }
  u32 missed = 0;
  for (u32 r = 0; r < kRounds; ++r) {
    round.arrive_and_wait();
    round.arrive_and_wait();
    if (!Await([&] { return rearms() >= before + r + 1; })) ++missed;
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(missed, 0u);
  EXPECT_EQ(watchdog.RegisteredMask(), 0xFFu);
  EXPECT_EQ(watchdog.AliveMask() & ~watchdog.RegisteredMask(), 0u);
}

TEST(ThreadsWatchDogMasks, RegistrationsOfManyThreadsAllStay) {
  TestBoard board;
  RecordingDevice device(u"WDM1:");
  CWatchDog watchdog(120000, true);
  std::vector<std::thread> threads;
  for (u32 t = 0; t < kReporters; ++t) {
    threads.emplace_back([&, t] {
      const u32 mine = 1u << t, extra = 1u << (16 + t);
      for (int n = 0; n < 2000; ++n) {
        watchdog.Register(mine);
        watchdog.Register(extra);
        watchdog.ReportAlive(extra);
        watchdog.Unregister(extra);
        watchdog.ReportAlive(mine);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(watchdog.RegisteredMask(), 0xFFu);
  EXPECT_EQ(watchdog.AliveMask() & ~0xFFu, 0u);
}

TEST(ThreadsIndicator, TheThreadSendsWhatCallersSet) {
  TestBoard board;
  RecordingDevice device(u"VLM1:");
  CIndicatorDevice indicator(1);
  std::vector<std::thread> threads;
  for (u32 t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (u32 n = 0; n < 500; ++n) {
        const u32 words[] = {CIndicatorDevice::kOn | (t * 1000 + n), 100};
        indicator.SetPattern(words);
        indicator.SetValue(t * 1000 + n);
      }
    });
  }
  for (auto& t : threads) t.join();
  const u32 final[] = {CIndicatorDevice::kOn | 77, 88};
  indicator.SetPattern(final);
  // The last pattern sent is the last one set (a value may follow it in the same pass).
  EXPECT_TRUE(Await([&] {
    auto calls = device.Calls();
    for (auto call = calls.rbegin(); call != calls.rend(); ++call)
      if (call->code == CIndicatorDevice::kCodePattern) return call->U32() == final[0];
    return false;
  }));
  for (const auto& call : device.Calls()) EXPECT_EQ(call.input.size(), call.code == 1 ? 8u : 4u);
}

}  // namespace
