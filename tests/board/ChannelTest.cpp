// The application's side of the board: the environment a boot is handed in, and the
// console commands served inside the application.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/BoardEnvironment.h"
#include "platform/ConsoleCommands.h"

namespace {

// Sets the variables of one environment for the test's duration.
class ScopedEnvironment {
 public:
  // Each variable is split at its first equals sign, so a value may contain more of them: "A=b=c"
  // sets A to "b=c". The names are kept for the destructor.
  explicit ScopedEnvironment(const std::vector<std::string>& variables) {
    for (const auto& variable : variables) {
      size_t eq = variable.find('=');
      names_.push_back(variable.substr(0, eq));
      ::setenv(names_.back().c_str(), variable.substr(eq + 1).c_str(), 1);
    }
  }
  // The variables are unset and not put back to what they were before the scope. A name listed
  // twice does no harm, as unsetting a missing variable succeeds.
  ~ScopedEnvironment() {
    for (const auto& name : names_) ::unsetenv(name.c_str());
  }
  // This replaces a value the constructor has set, which lets a test spoil one variable of an
  // otherwise valid environment.
  void Set(const char* name, const char* value) {
    names_.push_back(name);
    ::setenv(name, value, 1);
  }

 private:
  std::vector<std::string> names_;
};

// The values are built anew on every call, so a test can encode one copy and compare the result
// with another. The folder has a space in its name to show that it comes through whole.
platform::BoardEnvironment SampleEnvironment() {
  platform::BoardEnvironment e;
  e.settings.folder = "/tmp/some board";
  e.settings.boot = 7;
  e.settings.resetCause = 0x10;
  e.settings.speed = 2.5;
  // This is 295 below the largest 32-bit value and too large for a signed 32-bit number.
  e.settings.tickStart = 4294967000u;
  e.settings.bootMonoNs = 123456789;
  e.settings.anchor = {1700000000123, 987654321};
  e.settings.fault = "torn:3@NandDisk";
  e.settings.faultLog = true;
  e.channelFd = 5;
  e.verbose = true;
  return e;
}

}  // namespace

TEST(BoardEnvironment, RoundTripsEveryField) {
  ScopedEnvironment scope(platform::EncodeBoardEnvironment(SampleEnvironment()));
  ASSERT_TRUE(platform::IsBoardApplication());
  platform::BoardEnvironment got;
  std::string error;
  ASSERT_TRUE(platform::DecodeBoardEnvironment(&got, &error)) << error;
  platform::BoardEnvironment want = SampleEnvironment();
  // The fields are compared one by one, so a new setting needs its own line here and a value in
  // SampleEnvironment, or its loss goes unnoticed.
  EXPECT_EQ(got.settings.folder, want.settings.folder);
  EXPECT_EQ(got.settings.boot, want.settings.boot);
  EXPECT_EQ(got.settings.resetCause, want.settings.resetCause);
  EXPECT_EQ(got.settings.speed, want.settings.speed);
  EXPECT_EQ(got.settings.tickStart, want.settings.tickStart);
  EXPECT_EQ(got.settings.bootMonoNs, want.settings.bootMonoNs);
  EXPECT_EQ(got.settings.anchor.boardMs, want.settings.anchor.boardMs);
  EXPECT_EQ(got.settings.anchor.monoNs, want.settings.anchor.monoNs);
  EXPECT_EQ(got.settings.fault, want.settings.fault);
  EXPECT_TRUE(got.settings.faultLog);
  EXPECT_EQ(got.channelFd, 5);
  EXPECT_TRUE(got.verbose);
}

TEST(BoardEnvironment, RefusesBadValues) {
  struct Case {
    const char* name;
    const char* value;
  };
  // 4294967296 is one more than 32 bits can hold, and the anchor needs two numbers where "12"
  // gives one. A speed of 0 is refused although it is a number.
  for (const Case& c : {Case{"RZ588_CHANNEL", "five"}, Case{"RZ588_SPEED", "0"}, Case{"RZ588_SPEED", "fast"},
                        Case{"RZ588_ANCHOR", "12"}, Case{"RZ588_BOOT", "-1"}, Case{"RZ588_TICK_START", "4294967296"}}) {
    // The scope ends with each round, so a spoiled value does not reach the next case. As the rest
    // of the environment is valid, the error must name the variable under test.
    ScopedEnvironment scope(platform::EncodeBoardEnvironment(SampleEnvironment()));
    scope.Set(c.name, c.value);
    platform::BoardEnvironment got;
    std::string error;
    EXPECT_FALSE(platform::DecodeBoardEnvironment(&got, &error)) << c.name << "=" << c.value;
    EXPECT_NE(error.find(c.name), std::string::npos) << error;
  }
  // The other variables are still set and valid here, so RZ588_BOARD alone makes the difference.
  ScopedEnvironment scope(platform::EncodeBoardEnvironment(SampleEnvironment()));
  ::unsetenv("RZ588_BOARD");
  platform::BoardEnvironment got;
  std::string error;
  EXPECT_FALSE(platform::DecodeBoardEnvironment(&got, &error));
}

TEST(BoardConsoleCommands, PingUnknownAndRegistered) {
  platform::ConsoleReply reply = platform::RunConsoleCommand("ping");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.lines, std::vector<std::string>{"pong"});

  reply = platform::RunConsoleCommand("nosuch 1 2");
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.error.find("nosuch"), std::string::npos);

  std::vector<std::string> seen;
  // The handler holds a reference to the local seen, so it has to be unregistered before this test
  // returns.
  platform::RegisterConsoleCommand("door", [&](const std::vector<std::string>& args) {
    seen = args;
    return platform::ConsoleReply{{"opened"}, true, {}};
  });
  reply = platform::RunConsoleCommand("door  open   3");
  EXPECT_TRUE(reply.ok);
  // The handler gets the words after the command's name, and several blanks in a row part two
  // words just as one does.
  EXPECT_EQ(seen, (std::vector<std::string>{"open", "3"}));
  platform::UnregisterConsoleCommand("door");
  EXPECT_FALSE(platform::RunConsoleCommand("door open 3").ok);
  EXPECT_FALSE(platform::RunConsoleCommand("").ok);
}
