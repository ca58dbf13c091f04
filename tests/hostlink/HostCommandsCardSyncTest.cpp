// The card-sync list a host asks for with code 40/9 and reads over its polls: up to 31 card numbers per
// message in number order, the finished mark on the last message, and the request ended once the host
// acknowledged that one.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "access/Cards.h"
#include "core/Controller.h"
#include "core/HostRequests.h"
#include "tests/hostlink/HostBench.h"
#include "tests/hostlink/HostCommandsTesting.h"
#include "tests/support/TestLink.h"

namespace {

using namespace HostCommandsTesting;

constexpr int kMaxPolls = 200;

// Polls until the controller has nothing more to report (the link status and the start-up events taken).
void DrainPolls(HostBench& bench) {
  for (int i = 0; i < kMaxPolls; ++i)
    if (bench.Poll() == "06") return;
  ADD_FAILURE() << "the polls kept bringing answers";
}

struct CardBlock {
  u64 first;
  u32 count;
  u8 area;
};

// The cards stored and the list asked for with 40/9 (argument 0 every card, else the area + 1),
// once the link's first report and the start-up events were taken.
void StartList(HostBench& bench, const std::vector<CardBlock>& cards, u8 argument) {
  bench.TakeFirstReport();
  DrainPolls(bench);
  {
    CController::WorkLockGuard work(bench.Controller());
    for (const CardBlock& block : cards) StoreCards(block.first, block.count, block.area);
  }
  ASSERT_EQ(bench.Send({40, 3, 9, argument}), "06");
}

// A card-sync answer as "first..last (count)", "none" when it holds no number; the 31 slots after the last
// number must be 0xFF.
std::string ListText(const std::string& reply) {
  const std::vector<u8> bytes = Bytes(HostBench::Messages(reply));
  if (bytes.size() != 250 || bytes[0] != 20 || bytes[1] != 249) return "not a card-sync list: " + reply;
  std::vector<u64> numbers;
  size_t slot = 0;
  for (; slot < 31; ++slot) {
    const u8* at = &bytes[2 + 8 * slot];
    const u64 number = u64(platform::LoadU32(at)) | u64(platform::LoadU32(at + 4)) << 32;
    if (number == ~u64(0)) break;
    numbers.push_back(number);
  }
  for (size_t byte = 2 + 8 * slot; byte < bytes.size(); ++byte)
    if (bytes[byte] != 0xFF) return "a number after the end of the list";
  if (numbers.empty()) return "none";
  for (size_t i = 1; i < numbers.size(); ++i)
    if (numbers[i] != numbers[0] + i) return "numbers out of order";
  std::string text = std::to_string(numbers.front());
  if (numbers.size() > 1) text += ".." + std::to_string(numbers.back());
  return text + " (" + std::to_string(numbers.size()) + ")";
}


struct Scenario {
  const char* name;
  std::vector<CardBlock> cards;
  u8 argument;  // of 40/9: 0 every card, else the area + 1
  // Each poll's answer and finished mark before the host acknowledges it, "06" for the one that gets nothing.
  std::vector<std::string> polls;
  std::function<void()> afterFirstPoll = {};  // work lock held
};

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = {
      {"32 cards: 31, then the last one",
       {{1000, 32, 0}},
       0,
       {"1000..1030 (31) finished 0", "1031 (1) finished 1", "06"}},
      {"exactly 31 cards: one message, finished", {{1000, 31, 0}}, 0, {"1000..1030 (31) finished 1", "06"}},
      {"31 matching cards before others: a last, empty message",
       {{1000, 31, 2}, {2000, 5, 0}},
       3,
       {"1000..1030 (31) finished 0", "none finished 1", "06"}},
      {"only the cards of the area",
       {{1000, 10, 0}, {1010, 10, 1}, {1020, 5, 0}},
       2,
       {"1010..1019 (10) finished 1", "06"}},
      {"an empty area: a list of 0xFF, finished", {{1000, 10, 0}}, 5, {"none finished 1", "06"}},
      {"no cards: nothing pending", {}, 0, {"06"}},
      // 63 cards; after the first 31 the host deletes card 1000: 62 remain, and the walk ends at the index's
      // end (position 62) rather than at the 63 counted at the request. The cursor is a position, so card
      // 1031 moved behind it and is not listed.
      {"cards deleted mid-list end the walk at the index end",
       {{1000, 63, 0}},
       0,
       {"1000..1030 (31) finished 0", "1032..1062 (31) finished 1", "06"},
       [] { Cards()->Delete(1000, 0); }},
  };
  return scenarios;
}

TEST(HostCommandsCardSync, ListsByPoll) {
  for (const Scenario& scenario : Scenarios()) {
    SCOPED_TRACE(scenario.name);
    HostBench bench;
    StartList(bench, scenario.cards, scenario.argument);
    for (size_t poll = 0; poll < scenario.polls.size(); ++poll) {
      SCOPED_TRACE("poll " + std::to_string(poll + 1));
      const std::string reply = bench.Poll(false);
      if (reply.size() == 2) {
        EXPECT_EQ(reply, scenario.polls[poll]);
        continue;
      }
      std::string finished;
      {
        CController::WorkLockGuard work(bench.Controller());
        finished = std::to_string(bench.Controller().HostCardSyncRequest().finished);
      }
      bench.Reply(6);
      EXPECT_EQ(ListText(reply) + " finished " + finished, scenario.polls[poll]);
      if (poll == 0 && scenario.afterFirstPoll) {
        CController::WorkLockGuard work(bench.Controller());
        scenario.afterFirstPoll();
      }
    }
  }
}

// An answer the host refuses is sent again; after its fifth refusal it is dropped, counted as a dropped
// card-sync answer, and the list goes on after it.
TEST(HostCommandsCardSync, AnUnacknowledgedListIsCountedAndTheListGoesOn) {
  HostBench bench;
  StartList(bench, {{1000, 40, 0}}, 0);
  for (int refusal = 0; refusal < 5; ++refusal) {
    EXPECT_EQ(ListText(bench.Poll(false)), "1000..1030 (31)") << refusal;
    bench.Reply(5);
  }
  // The link reports the dropped answer first (flag 4, card-sync drops 1), then the list goes on where it
  // was.
  const std::string report = HostBench::Messages(bench.Poll());
  EXPECT_EQ(report.substr(0, 11), "5D 33 04 00");
  EXPECT_EQ(report.substr(3 * 8, 5), "01 00");
  EXPECT_EQ(ListText(bench.Poll()), "1031..1039 (9)");
  EXPECT_EQ(bench.Poll(), "06");
}

// 40/10 ends a list in the middle; the next poll has nothing to report.
TEST(HostCommandsCardSync, TheHostEndsTheListEarly) {
  HostBench bench;
  StartList(bench, {{1000, 40, 0}}, 0);
  EXPECT_EQ(ListText(bench.Poll()), "1000..1030 (31)");
  ASSERT_EQ(bench.Send({40, 3, 10, 0}), "06");
  EXPECT_EQ(bench.Poll(), "06");
}

}  // namespace
