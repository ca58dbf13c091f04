/*
 * Checks how the board's speed is read from text, handed on through environment variables and used
 * to turn board time into host time. A table drives the parser over its bounds and over malformed
 * text. The round trip puts encoded variables into this process's own environment and decodes them
 * from there, so it has to remove them again afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/BoardEnvironment.h"
#include "platform/Clock.h"
#include "platform/Time.h"

namespace {

struct SpeedCase {
  const char* text;
  bool accepted;
  double speed;
};

// The bounds themselves are speeds; anything past them, or not a plain number, is not.
const SpeedCase kSpeeds[] = {
    {"1", true, 1},           {"10", true, 10},         {"0.001", true, 0.001},     {"1000", true, 1000},
    {"1e3", true, 1000},      {"2.5", true, 2.5},       {"0.0123456789", true, 0.0123456789},
    {"1000.0001", false, 0},  {"100000", false, 0},     {"1e6", false, 0},          {"0.000999", false, 0},
    {"1e-300", false, 0},     {"0", false, 0},          {"-1", false, 0},           {"", false, 0},
    {"10x", false, 0},        {" 10", false, 0},        {"nan", false, 0},          {"inf", false, 0},
    {"0x10", false, 0},       {"1e99999", false, 0},
};

TEST(BoardSpeed, ParseTakesTheBoardsRangeOnly) {
  for (const auto& c : kSpeeds) {
    // -7 is no valid speed: it shows that a refused text leaves the output as it was.
    double speed = -7;
    EXPECT_EQ(platform::ParseSpeed(c.text, &speed), c.accepted) << c.text;
    EXPECT_EQ(speed, c.accepted ? c.speed : -7) << c.text;
  }
}

// Six decimals would turn 0.0123456789 into 0.012346 and 0.001 + a little into 0.001.
TEST(BoardSpeed, TheEnvironmentCarriesTheSpeedExactly) {
  for (double speed : {0.001, 0.0123456789, 1.0 / 3, 1.0000000001, 999.999999999, 1000.0}) {
    platform::BoardEnvironment environment;
    environment.settings.folder = "/nowhere";
    environment.settings.speed = speed;
    std::vector<std::string> names;
    for (const auto& variable : platform::EncodeBoardEnvironment(environment)) {
      // Only the first '=' separates, so a value may hold others.
      size_t eq = variable.find('=');
      names.push_back(variable.substr(0, eq));
      ::setenv(names.back().c_str(), variable.substr(eq + 1).c_str(), 1);
    }
    platform::BoardEnvironment decoded;
    std::string error;
    bool decodedOk = platform::DecodeBoardEnvironment(&decoded, &error);
    // This comes before the assertion, which leaves the test on failure and would let the
    // variables reach later tests in this process.
    for (const auto& name : names) ::unsetenv(name.c_str());
    ASSERT_TRUE(decodedOk) << error;
    // The doubles must be equal to the last bit, so the text between them has to carry enough
    // digits.
    EXPECT_EQ(decoded.settings.speed, speed) << platform::SpeedText(speed);
  }
}

// At the slowest speed the longest finite wait still ends at a host instant after now.
TEST(BoardSpeed, TheLongestWaitFitsTheHostClockAtTheSlowestSpeed) {
  // The slowest speed stretches a wait the most, so a conversion that fits here fits at the faster
  // ones.
  platform::Clock clock(platform::kMinSpeed, 0, 0, {});
  auto duration = clock.HostDuration(platform::kInfinite - 1);
  EXPECT_GT(duration.count(), 0);
  EXPECT_GT(std::chrono::steady_clock::now() + duration, std::chrono::steady_clock::now());
}

}  // namespace
