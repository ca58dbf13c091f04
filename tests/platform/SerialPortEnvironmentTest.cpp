// How a boot hands the serial lines to the application: RZ588_SERIAL names each line's
// inherited master.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/BoardEnvironment.h"

namespace {

// The descriptors are just numbers to be encoded. The 12 has two digits, so a decoder that took
// only one would be caught.
platform::BoardEnvironment WithLines() {
  platform::BoardEnvironment e;
  e.settings.folder = "/tmp/board";
  e.channelFd = 4;
  e.serialLines = {{"com1:", 7}, {"com2:", 8}, {"com3:", 12}};
  return e;
}

// The environment of one boot, with RZ588_SERIAL replaced when serial is given.
class BootEnvironment {
 public:
  explicit BootEnvironment(const platform::BoardEnvironment& environment, const char* serial = nullptr) {
    for (const auto& variable : platform::EncodeBoardEnvironment(environment)) {
      // Only the first equals sign splits name from value, so a value may contain more of them.
      const size_t eq = variable.find('=');
      names_.push_back(variable.substr(0, eq));
      ::setenv(names_.back().c_str(), variable.substr(eq + 1).c_str(), 1);
    }
    // Listed even when no serial text is given. The name may then be listed twice, which does no
    // harm, since unsetting a variable that is already gone succeeds.
    names_.push_back("RZ588_SERIAL");
    if (serial) ::setenv("RZ588_SERIAL", serial, 1);
  }
  // The environment belongs to the whole process, so a variable left set would reach the next test
  // or the next turn of a loop.
  ~BootEnvironment() {
    for (const auto& name : names_) ::unsetenv(name.c_str());
  }

 private:
  std::vector<std::string> names_;
};

}  // namespace

TEST(SerialPortEnvironment, CarriesEachLineAndItsMaster) {
  BootEnvironment boot(WithLines());
  EXPECT_STREQ(std::getenv("RZ588_SERIAL"), "com1:7,com2:8,com3:12");
  platform::BoardEnvironment got;
  std::string error;
  ASSERT_TRUE(platform::DecodeBoardEnvironment(&got, &error)) << error;
  ASSERT_EQ(got.serialLines.size(), 3u);
  EXPECT_EQ(got.serialLines[2].name, "com3:");
  EXPECT_EQ(got.serialLines[2].fd, 12);
}

// With no lines the variable is left out altogether, not set to an empty text.
TEST(SerialPortEnvironment, NoVariableMeansNoLines) {
  platform::BoardEnvironment none = WithLines();
  none.serialLines.clear();
  BootEnvironment boot(none);
  EXPECT_EQ(std::getenv("RZ588_SERIAL"), nullptr);
  platform::BoardEnvironment got;
  std::string error;
  ASSERT_TRUE(platform::DecodeBoardEnvironment(&got, &error)) << error;
  EXPECT_TRUE(got.serialLines.empty());
}

TEST(SerialPortEnvironment, RefusesAListItCannotRead) {
  for (const char* bad : {"com1", "com1:", "com4:5", "com1:x", "com1:-3", "com1:5,", "com1:5,com1:6", "COM1:5",
                          "com1:5;com2:6", ",com1:5"}) {
    // The other variables stay valid, so the refusal must come from the list, and the error has to
    // name its variable.
    BootEnvironment boot(WithLines(), bad);
    platform::BoardEnvironment got;
    std::string error;
    EXPECT_FALSE(platform::DecodeBoardEnvironment(&got, &error)) << bad;
    EXPECT_NE(error.find("RZ588_SERIAL"), std::string::npos) << error;
  }
}
