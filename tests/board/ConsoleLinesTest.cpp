// The console's line handling: how a client's bytes become lines and words, and how a line
// reads as a command, before anything of the board runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/ConsoleLineCommand.h"
#include "board/ConsoleLines.h"

namespace {

using board::ConsoleLineCommand;
using board::ConsoleLines;
using Verb = ConsoleLineCommand::Verb;

// What the console makes of the pieces, sent in order: lines, and "!" for a refused one.
std::vector<std::string> Lines(const std::vector<std::string>& pieces) {
  // One ConsoleLines serves all the pieces, so an unfinished line or the state of a refused one
  // carries over from piece to piece.
  ConsoleLines lines;
  std::vector<std::string> out;
  for (const auto& piece : pieces) {
    lines.Append(piece.data(), piece.size());
    std::string line;
    // One piece can finish several lines or none, so Take is called until it has nothing more to
    // give. What is still unfinished at the end never appears in the result: "a\nb\n" and then "c"
    // give only a and b.
    for (ConsoleLines::Next next; (next = lines.Take(&line)) != ConsoleLines::Next::None;)
      out.push_back(next == ConsoleLines::Next::TooLong ? "!" : line);
  }
  return out;
}

TEST(ConsoleLinesTest, PiecesBecomeLines) {
  // The limit counts the text without its line end: kMaxLine characters and a newline are
  // accepted, one character more is refused.
  const std::string max(ConsoleLines::kMaxLine, 'Z');
  const struct {
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
  } cases[] = {
      {{"status\n"}, {"status"}},
      {{"sta", "tus", "\r\n"}, {"status"}},
      {{"a\nb\n", "c"}, {"a", "b"}},
      // Blank lines of every blank the word splitter knows are skipped.
      {{"\f\n", "\v\n", " \t\v\f\r\n", "\r\n", "\n"}, {}},
      {{"\f\nwatchdog\n"}, {"watchdog"}},
      {{max + "\n"}, {max}},
      {{max + "Z\n", "status\n"}, {"!", "status"}},
      // The rest of a refused line never runs, however it arrives.
      {{max + "Z", " quit\n", "status\n"}, {"!", "status"}},
      {{max + "Z", std::string(10000, 'Z'), " quit", "\nstatus\n"}, {"!", "status"}},
      {{std::string(3 * ConsoleLines::kMaxLine, 'Z') + "\nstatus\n"}, {"!", "status"}},
  };
  // A piece can be thousands of characters long, so a failure shows only the first 20.
  for (const auto& c : cases) EXPECT_EQ(Lines(c.pieces), c.lines) << c.pieces.front().substr(0, 20);
}

// The limit has to work before a newline arrives, or a client that never sends one could make the
// buffer grow without end.
TEST(ConsoleLinesTest, AnUnfinishedLineIsHeldToItsLimit) {
  ConsoleLines lines;
  const std::string part(ConsoleLines::kMaxLine, 'Z');
  lines.Append(part.data(), part.size());
  std::string line;
  EXPECT_EQ(lines.Take(&line), ConsoleLines::Next::None);
  // A line of exactly the limit may still be ended by a newline, so it is held and not yet
  // refused.
  EXPECT_EQ(lines.Buffered(), ConsoleLines::kMaxLine);
  // The two extra characters pass the limit. The line is refused at once and its text dropped,
  // although its end has not come.
  lines.Append("ZZ", 2);
  EXPECT_EQ(lines.Take(&line), ConsoleLines::Next::TooLong);
  EXPECT_EQ(lines.Buffered(), 0u);
  // This text belongs to the line already refused, so it is dropped without a second TooLong.
  lines.Append(part.data(), part.size());
  EXPECT_EQ(lines.Take(&line), ConsoleLines::Next::None);
  EXPECT_EQ(lines.Buffered(), 0u);  // still inside the refused line: nothing is kept
}

TEST(ConsoleLinesTest, WordsAndTheRestAfterThem) {
  // RestAfter cuts the blanks at both ends but keeps those inside, so a host path with spaces
  // survives: "usb insert /a b/c " after two words is "/a b/c". The last case gives its length
  // because a plain literal would end at the zero byte, which is part of a word and not a blank.
  const struct {
    std::string line;
    std::vector<std::string> words;
    std::string afterOne, afterTwo;
  } cases[] = {
      {"status", {"status"}, "", ""},
      {"\fstatus\v", {"status"}, "", ""},
      {"\v\f \t", {}, "", ""},
      {"usb insert /a b/c ", {"usb", "insert", "/a", "b/c"}, "insert /a b/c", "/a b/c"},
      {"dev\vcard\f0  w26\t1 2", {"dev", "card", "0", "w26", "1", "2"}, "card\f0  w26\t1 2", "0  w26\t1 2"},
      {std::string("a\0b c", 5), {std::string("a\0b", 3), "c"}, "c", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ConsoleLines::Words(c.line), c.words) << c.line;
    // With no words left after the skipped ones the rest is empty, so "status" gives an empty text
    // for both counts.
    EXPECT_EQ(ConsoleLines::RestAfter(c.line, 1), c.afterOne) << c.line;
    EXPECT_EQ(ConsoleLines::RestAfter(c.line, 2), c.afterTwo) << c.line;
  }
}

TEST(ConsoleLineCommandTest, LinesReadAsCommands) {
  // A wait or jumper line fills key and value, while text holds what follows the words already
  // used. "wait started=" is complete with an empty value, and JP2 is stored as jp2.
  const struct {
    std::string line;
    Verb verb;
    std::string key, value, text;
  } cases[] = {
      {"status", Verb::Status, "", "", ""},
      {"\fquit\v", Verb::Quit, "", "", ""},
      {" serial", Verb::Serial, "", "", ""},
      {"wait boot=2", Verb::Wait, "boot", "2", ""},
      {"wait started=", Verb::Wait, "started", "", ""},
      {"usb insert /tmp/a stick", Verb::Insert, "", "", "/tmp/a stick"},
      {"sd remove", Verb::Remove, "", "", ""},
      {"jumper jp3 fitted", Verb::Jumper, "jp3", "fitted", ""},
      {"jumper JP2 open", Verb::Jumper, "jp2", "open", ""},
      {"event NANDDISK_ERROR", Verb::Event, "", "", "NANDDISK_ERROR"},
      {"dev  card 0 w26 1 2 ", Verb::Dev, "", "", "card 0 w26 1 2"},
  };
  for (const auto& c : cases) {
    ConsoleLineCommand command;
    std::string error;
    ASSERT_TRUE(ConsoleLineCommand::Parse(c.line, &command, &error)) << c.line << ": " << error;
    EXPECT_EQ(command.verb, c.verb) << c.line;
    EXPECT_EQ(command.key, c.key) << c.line;
    EXPECT_EQ(command.value, c.value) << c.line;
    EXPECT_EQ(command.text, c.text) << c.line;
  }
  // The fields the table above has no column for are checked on single lines: seconds, history and
  // volume.
  ConsoleLineCommand command;
  std::string error;
  ASSERT_TRUE(ConsoleLineCommand::Parse("wait boot=2 5", &command, &error));
  EXPECT_EQ(command.seconds, 5);
  ASSERT_TRUE(ConsoleLineCommand::Parse("indicator --history", &command, &error));
  EXPECT_TRUE(command.history);
  EXPECT_EQ(command.volume, "");
  ASSERT_TRUE(ConsoleLineCommand::Parse("sd insert /x", &command, &error));
  // The line says only "sd", and the parser turns that into the name of the volume folder.
  EXPECT_EQ(command.volume, "SdDisk");
}

TEST(ConsoleLineCommandTest, BadLinesAreRefusedWithTheirReason) {
  // A wait time of 0 is refused, and so is 86401, one more than the seconds of a day (24 * 3600 =
  // 86400). The number of twenty digits does not fit in 64 bits, yet the error repeats it as
  // typed. Jumper names are taken in all capitals or all small letters, so Jp2 is unknown.
  const struct {
    std::string line;
    std::string error;
  } cases[] = {
      {"\f", "unknown command: \f"},
      {"status extra", "unknown command: status extra"},
      {"wait boot", "usage: wait KEY=VALUE [SECONDS]"},
      {"wait =1", "usage: wait KEY=VALUE [SECONDS]"},
      {"wait boot=1 soon", "bad time-out soon"},
      {"wait boot=1 0", "bad time-out 0"},
      {"wait boot=1 86401", "bad time-out 86401"},
      {"wait boot=1 99999999999999999999", "bad time-out 99999999999999999999"},
      {"usb insert", "usage: usb insert HOSTDIR | usb remove"},
      {"sd eject", "usage: sd insert HOSTDIR | sd remove"},
      {"jumper JP9 fitted", "unknown jumper JP9"},
      {"jumper Jp2 fitted", "unknown jumper Jp2"},
      {"jumper jp2 half", "a jumper is fitted or open"},
      {"event", "unknown command: event"},
      {"event A B", "unknown command: event A B"},
      {"dev", "unknown command: dev"},
      {"indicator --all", "unknown command: indicator --all"},
  };
  for (const auto& c : cases) {
    ConsoleLineCommand command;
    std::string error;
    EXPECT_FALSE(ConsoleLineCommand::Parse(c.line, &command, &error)) << c.line;
    // The full text is compared, and an unknown command is given back with its blanks, as the lone
    // form feed shows.
    EXPECT_EQ(error, c.error) << c.line;
  }
}

}  // namespace
