// The device models made for a board go with that board: the MCU's worker reads the board's
// clock, so no model may outlive it.
#include <gtest/gtest.h>

#include <memory>

#include "board/BoardModels.h"
#include "board/SimDevices.h"
#include "platform/Driver.h"
#include "platform/File.h"
#include "tests/support/TestBoard.h"

namespace {

namespace Driver = platform::Driver;

// The models reached by name through the driver table. The MCU is not among them, so its lifetime
// is watched through a weak_ptr instead.
const char16_t* const kDeviceNames[] = {board::SimSpi::kName, board::SimIcm::kName, board::SimPmm::kName,
                                        board::SimRtc::kName, board::SimUio::kName};

Driver::Handle Open(const char16_t* name) {
  return Driver::Open(name, platform::FileAccess::ReadWrite, 0, platform::FileOpen::OpenExisting);
}

TEST(SimDevices, TheModelsOfABoardStopAndLeaveTheDriverTableWithIt) {
  // Weak, so that the test itself does not keep the MCU alive. It is declared outside the block so
  // it can be asked after testBoard is destroyed there.
  std::weak_ptr<board::SimMcu> mcu;
  {
    TestBoard testBoard;
    board::RegisterBoardModels();
    ASSERT_TRUE(board::SimDevices::Current());
    mcu = board::SimDevices::Current()->mcu;
    for (const char16_t* name : kDeviceNames) {
      const Driver::Handle handle = Open(name);
      EXPECT_NE(handle, Driver::kInvalidHandle);
      Driver::Close(handle);
    }
  }
  EXPECT_FALSE(board::SimDevices::Current());
  EXPECT_TRUE(mcu.expired()) << "the MCU's worker still runs after its board went";
  for (const char16_t* name : kDeviceNames) EXPECT_EQ(Open(name), Driver::kInvalidHandle);
}

TEST(SimDevices, ABoardThatGoesLeavesTheModelsOfTheCurrentBoard) {
  TestBoard current;
  board::RegisterBoardModels();
  // Holds the models so that the later comparison shows the same object is still current, not a
  // rebuilt one. Being declared after the board, this reference is dropped before the board goes.
  const auto devices = board::SimDevices::Current();
  ASSERT_TRUE(devices);
  // Releasing for a folder that is not the current board's must do nothing, so a board going late
  // cannot take away its successor's models.
  board::SimDevices::ReleaseFor(current.Folder() / "elsewhere");
  EXPECT_EQ(board::SimDevices::Current(), devices);
  const Driver::Handle handle = Open(board::SimSpi::kName);
  EXPECT_NE(handle, Driver::kInvalidHandle);
  Driver::Close(handle);
}

}  // namespace
