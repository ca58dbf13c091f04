// Code 30, the host's status request: the request each mode, category byte and filter make, the reports of
// the request it replaces that survive, and the link report it asks for on the link that received it.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/Controller.h"
#include "core/HostRequests.h"
#include "hostlink/HostMessage.h"
#include "hostlink/LinkReportFlags.h"
#include "tests/hostlink/HostBench.h"
#include "tests/hostlink/LinkFrameFixture.h"
#include "tests/support/TestLink.h"

namespace {

std::string RequestBytes(const StatusRequest& request) {
  return Hex(std::span(reinterpret_cast<const u8*>(&request), sizeof request));
}

// Active, inputs only, the cursor at input 7 and its answer sent.
StatusRequest InputsRequest() {
  StatusRequest request{};
  request.active = 1;
  request.sent = 1;
  request.categories[0] = 1;
  request.cursor = 7;
  return request;
}

// Active with a controller status and a controller information report still to send.
StatusRequest PendingReportsRequest() {
  StatusRequest request{};
  request.active = 1;
  request.categories[1] = 1;
  request.categories[8] = 1;
  request.cursor = 3;
  return request;
}

struct Row {
  const char* name;
  StatusRequest before;
  std::vector<u8> message;
  const char* reply;
  // The 18 bytes: active, done, sent, alarm filter, in-use filter, categories 0 to 8, cursor, extended,
  // spare.
  const char* after;
};

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"mode 0 selects every category",
       {},
       {30, 9, 0x7F, 0, 0, 0, 0, 0, 0, 0},
       "06",
       "01 00 00 00 00 01 01 01 01 01 01 01 01 01 00 00 00 00"},
      {"bit 7 of the categories selects nothing",
       {},
       {30, 9, 0x80, 0, 0, 0, 0, 0, 0, 0},
       "06",
       "01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"mode 1 sets the in-use filter",
       {},
       {30, 9, 0x01, 1, 0, 0, 0, 0, 0, 0},
       "06",
       "01 00 00 00 01 01 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"an alarm filter byte sets the alarm filter",
       {},
       {30, 9, 0x04, 0, 9, 0, 0, 0, 0, 0},
       "06",
       "01 00 00 01 00 00 00 01 01 01 00 00 00 00 00 00 00 00"},
      {"mode 7 asks for the extended status",
       {},
       {30, 9, 0x08, 7, 0, 0, 0, 0, 0, 0},
       "06",
       "01 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 01 00"},
      {"mode 8: in use and extended",
       {},
       {30, 9, 0x10, 8, 1, 0, 0, 0, 0, 0},
       "06",
       "01 00 00 01 01 00 00 00 00 00 00 01 00 00 00 00 01 00"},
      {"byte 9 bit 0 asks for the extended status",
       {},
       {30, 9, 0x20, 0, 0, 0, 0, 0, 0, 0x01},
       "06",
       "01 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 01 00"},
      {"byte 9's other bits do not",
       {},
       {30, 9, 0x40, 0, 0, 0, 0, 0, 0, 0xFE},
       "06",
       "01 00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00"},
      {"a short message reads zeros",
       {},
       {30, 3, 0x01, 7},
       "06",
       "01 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 01 00"},
      // The new request replaces the old: its cursor, sent mark and categories go.
      {"a new request replaces the old one",
       InputsRequest(),
       {30, 9, 0x08, 0, 0, 0, 0, 0, 0, 0},
       "06",
       "01 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00"},
      // ... but a controller status or information report still due is kept.
      {"pending controller reports survive a new request",
       PendingReportsRequest(),
       {30, 9, 0x01, 0, 0, 0, 0, 0, 0, 0},
       "06",
       "01 00 00 00 00 01 01 00 00 00 00 00 00 01 00 00 00 00"},
      {"mode 2 ends the request",
       PendingReportsRequest(),
       {30, 9, 0x7F, 2, 0, 0, 0, 0, 0, 0},
       "06",
       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"mode 3 is refused",
       InputsRequest(),
       {30, 9, 0x7F, 3, 0, 0, 0, 0, 0, 0},
       "05",
       "01 00 01 00 00 01 00 00 00 00 00 00 00 00 07 00 00 00"},
      {"mode 6 is refused",
       InputsRequest(),
       {30, 9, 0x7F, 6, 0, 0, 0, 0, 0, 0},
       "05",
       "01 00 01 00 00 01 00 00 00 00 00 00 00 00 07 00 00 00"},
      {"mode 9 is refused",
       InputsRequest(),
       {30, 9, 0x7F, 9, 0, 0, 0, 0, 0, 0},
       "05",
       "01 00 01 00 00 01 00 00 00 00 00 00 00 00 07 00 00 00"},
      {"mode 255 is refused",
       PendingReportsRequest(),
       {30, 9, 0x01, 255, 0, 0, 0, 0, 0, 0},
       "05",
       "01 00 00 00 00 00 01 00 00 00 00 00 00 01 03 00 00 00"},
  };
  return rows;
}

TEST(HostCommandsStatusRequest, TheRequestEachMessageMakes) {
  HostBench bench;
  bench.TakeFirstReport();
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.name);
    {
      CController::WorkLockGuard work(bench.Controller());
      bench.Controller().HostStatusRequest() = row.before;
    }
    EXPECT_EQ(bench.Send(row.message), row.reply);
    CController::WorkLockGuard work(bench.Controller());
    EXPECT_EQ(RequestBytes(bench.Controller().HostStatusRequest()), row.after);
  }
}

// The controller status goes out with a link status message: category 1 raises the link's report flag 8, so
// the next poll brings message 93 first.
TEST(HostCommandsStatusRequest, ControllerStatusBringsTheLinkStatusFirst) {
  HostBench bench;
  bench.TakeFirstReport();
  ASSERT_EQ(bench.Send({30, 9, 0x01, 0, 0, 0, 0, 0, 0, 0}), "06");
  EXPECT_NE(HostBench::Messages(bench.Poll()).substr(0, 2), "5D") << "inputs only";
  ASSERT_EQ(bench.Send({30, 9, 0x02, 0, 0, 0, 0, 0, 0, 0}), "06");
  EXPECT_EQ(HostBench::Messages(bench.Poll()).substr(0, 11), "5D 33 08 00");
}

class HostCommandsStatusRequestLinks : public LinkFrameFixture {
 protected:
  u8 Dispatch(const std::vector<u8>& record, CLinkFrame& frame) {
    std::array<u8, 256> scratch{};
    HostMessage::Split split{};
    if (!HostMessage::SplitRecord(record, scratch, &split)) return 0xFF;
    CController::WorkLockGuard work(Controller());
    return protocol_.ProcessMessage(split.record, 0x83, answer_, frame);
  }

  std::array<u8, 256> answer_{};
};

// Of two host links, only the one that carried the request reports.
TEST_F(HostCommandsStatusRequestLinks, TheReportFlagGoesToTheReceivingLink) {
  TestLink other(protocol_);
  other.TakeReportFlags();
  link_->TakeReportFlags();
  EXPECT_EQ(Dispatch({30, 9, 0x02, 0, 0, 0, 0, 0, 0, 0}, other), 1);
  EXPECT_EQ(other.ReportFlags(), LinkReportFlags::kReportRequested);
  EXPECT_EQ(link_->ReportFlags(), 0);
  EXPECT_EQ(Dispatch({30, 9, 0x7D, 0, 0, 0, 0, 0, 0, 0}, *link_), 1);
  EXPECT_EQ(link_->ReportFlags(), 0);
}

}  // namespace
