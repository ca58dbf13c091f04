/*
 * Connects an application process to its supervisor through one inherited socket.
 * RunBoardApplication decodes the environment, sets up the board and starts a detached reader
 * thread, then runs the application's entry on the calling thread. The reader takes one message at
 * a time: it sets a named event, or runs a console command and sends the answer back through Send.
 * A slow command therefore holds back the messages behind it.
 */
#include "platform/ChannelBoard.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "platform/BoardEnvironment.h"
#include "platform/ConsoleCommands.h"
#include "platform/Debug.h"
#include "platform/Text.h"
#include "platform/Thread.h"

namespace platform {

namespace {

constexpr size_t kMaxMessage = 65536;

// The status comes last and without a newline: a "pong" line that went well becomes "pong\nok".
std::string ReplyText(const ConsoleReply& reply) {
  std::string text;
  for (const auto& line : reply.lines) text += line + "\n";
  text += reply.ok ? std::string("ok") : "error " + reply.error;
  return text;
}

}  // namespace

ChannelBoard::ChannelBoard(BoardSettings settings, int channelFd)
    : Board(std::move(settings)), channelFd_(channelFd) {}

void ChannelBoard::Send(const std::string& message) {
  // One packet is one message; send() of a packet is atomic, so threads need no lock here.
  while (::send(channelFd_, message.data(), message.size(), MSG_NOSIGNAL) < 0) {
    // An interrupted send has queued nothing, so repeating it cannot deliver the message twice.
    if (errno == EINTR) continue;
    // The supervisor is gone: there is no board to run on.
    ::_exit(0);
  }
}

void ChannelBoard::Halt(const std::string& /*request*/) {
  // pause() returns after a signal handler has run, so it has to be repeated.
  for (;;) ::pause();
}

void ChannelBoard::StartReader() {
  std::thread([this] { ReadChannel(); }).detach();
}

void ChannelBoard::ReadChannel() {
  SetCurrentThreadName("channel");
  std::string buffer(kMaxMessage, '\0');
  for (;;) {
    ssize_t got = ::recv(channelFd_, buffer.data(), buffer.size(), 0);
    // This test must precede the next one, or a signal would be taken for the supervisor leaving.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) ::_exit(0);  // EOF: the supervisor closed the board
    Handle(buffer.substr(0, size_t(got)));
  }
}

void ChannelBoard::Handle(const std::string& message) {
  if (message.rfind("event ", 0) == 0) {
    SetNamedEvent(message.substr(6));
    return;
  }
  if (message.rfind("dev ", 0) == 0) {
    std::string rest = message.substr(4);
    size_t space = rest.find(' ');
    // "dev 7 ping" gives id 7 and command "ping", answered by "reply 7 pong\nok". For "dev 7" the
    // id is still 7 and the empty command is answered with an error.
    std::string id = rest.substr(0, space);
    std::string command = space == std::string::npos ? std::string() : rest.substr(space + 1);
    Send("reply " + id + " " + ReplyText(RunConsoleCommand(command)));
    return;
  }
  DebugPrintf("[board] unknown channel message '%s'", message.c_str());
}

void ChannelBoard::SetNamedEvent(const std::string& name) {
  std::lock_guard lock(eventsMutex_);
  Event& event = events_[name];
  // The map lookup adds an empty Event for a new name; it is created once and reused for later
  // messages.
  if (!event.IsValid()) event = Event::Create(false, false, Utf8ToUtf16(name));
  event.Set();
}

void RunBoardApplication(int argc, char** argv, ApplicationEntry entry) {
  BoardEnvironment environment;
  std::string error;
  if (!DecodeBoardEnvironment(&environment, &error)) {
    std::fprintf(stderr, "rz588: not a board's environment: %s\n", error.c_str());
    ::_exit(1);
  }
  // Never destroyed: the process ends through _exit.
  auto* board = new ChannelBoard(environment.settings, environment.channelFd);
  UseSerialLines(environment);
  OpenDebugLog(environment.settings.folder, environment.settings.boot, environment.verbose);
  // The board is made current before the reader starts, so a command arriving at once already
  // finds it.
  SetCurrentBoard(board);
  board->StartReader();
  std::u16string commandLine = Utf8ToUtf16(argc > 1 ? argv[1] : "");
  int code = entry(commandLine.c_str());
  ::_exit(code);
}

}  // namespace platform
