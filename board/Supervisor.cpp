/*
 * Runs one board as a parent process: it starts the application, talks to it over a socket and
 * kills it when the board resets or loses power. A single poll loop in Run serves signals, the
 * application's channel and the console, then checks the watchdog and the clock. Console commands,
 * application messages and watchdog expiry all end in the same pair of steps, KillBoard and then
 * Boot. Powering off does not end the supervisor; a termination signal, quit_ or a failed poll
 * does.
 */
#include "board/Supervisor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board/Console.h"
#include "platform/BoardEnvironment.h"
#include "platform/Debug.h"
#include "platform/Process.h"
#include "platform/Thread.h"
#include "platform/Time.h"

extern char** environ;

namespace board {

namespace fs = std::filesystem;

namespace {

// The receive buffer's size. A longer packet would be cut, as a SOCK_SEQPACKET read drops what
// does not fit.
constexpr size_t kMaxMessage = 65536;
constexpr int kIdlePollMs = 100;
constexpr i64 kClockSaveNs = 1'000'000'000;

// Ten digits at most keeps std::stoull from throwing on huge input; the range check then takes
// 4294967295 and refuses 4294967296. On failure *value is left alone.
bool ParseU32(const std::string& text, u32* value) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned long long number = std::stoull(text);
  if (number > 0xFFFFFFFFull) return false;
  *value = u32(number);
  return true;
}

std::string Hex2(u32 value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%02X", value);
  return text;
}

std::string BoardTimeText(i64 ms) {
  platform::SystemTime t = platform::MsToSystemTime(ms);
  char text[64];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03u", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.milliseconds);
  return text;
}

// The host's variables without any of a board's.
std::vector<std::string> HostEnvironment() {
  // A supervisor may itself have been started with such variables set; dropping them keeps stale
  // values from standing beside the ones StartApplication adds.
  std::vector<std::string> out;
  for (char** entry = environ; *entry; ++entry)
    if (std::strncmp(*entry, "RZ588_", 6) != 0) out.emplace_back(*entry);
  return out;
}

}  // namespace

Supervisor::Supervisor(SupervisorOptions options)
    : options_(std::move(options)),
      folder_(options_.folder),
      console_(std::make_unique<Console>(*this)),
      watchdog_(options_.speed) {
  // With the error code, a failed lookup leaves the path empty instead of throwing from the
  // constructor.
  std::error_code ec;
  executable_ = fs::read_symlink("/proc/self/exe", ec);
}

// Covers the early returns of Run as well as its normal end, where the board is already dead.
// KillBoard uses console_, so it goes first, and the current clock is cleared before clock_ is
// destroyed so that no dangling pointer remains.
Supervisor::~Supervisor() {
  KillBoard();
  console_->Close();
  platform::SetCurrentClock(nullptr);
  if (signalFd_ >= 0) ::close(signalFd_);
}

int Supervisor::Run() {
  std::string error;
  platform::SetCurrentThreadName("board");
  // An existing board's log also takes what its creation step reads of the folder (a
  // registry's skipped lines); a new board has no log yet, and nothing to report.
  platform::OpenDebugLog(folder_.Path(), 0, options_.verbose);
  if (!folder_.Create(executable_, &error)) {
    std::fprintf(stderr, "rz588: board folder %s: %s\n", folder_.Path().c_str(), error.c_str());
    return 1;
  }
  // The folder exists by now, so this second call gives a new board its log too.
  platform::OpenDebugLog(folder_.Path(), 0, options_.verbose);
  fs::path stateFile = folder_.Path() / "state" / "clock";
  // The clock chip: the offset from host UTC kept in state/clock. One it cannot hold is
  // replaced by a new board's, so every process of the board reads the same time.
  platform::Clock::Anchor anchor;
  std::string clockProblem;
  const bool clockTaken = platform::Clock::LoadAnchor(stateFile, &anchor, &clockProblem);
  clock_ = std::make_unique<platform::Clock>(options_.speed, 0, 0, anchor, stateFile);
  platform::SetCurrentClock(clock_.get());
  if (!clockTaken) {
    platform::DebugPrintf("[board] state/clock %s: the clock starts as on a new board", clockProblem.c_str());
    clock_->SaveOffset();
  }

  // A newer application started by the application outlives its parent; it must stay ours
  // to kill and reap.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  sigset_t signals;
  sigemptyset(&signals);
  // The signals must be blocked to arrive through signalFd_; otherwise SIGTERM and SIGINT would
  // take their default action and end the supervisor without killing the board.
  for (int s : {SIGTERM, SIGINT, SIGCHLD}) sigaddset(&signals, s);
  ::sigprocmask(SIG_BLOCK, &signals, nullptr);
  // Non-blocking, because HandleSignals reads until nothing is left.
  signalFd_ = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
  ::signal(SIGPIPE, SIG_IGN);

  if (!console_->Open(folder_.DevFolder(), &error)) {
    std::fprintf(stderr, "rz588: %s\n", error.c_str());
    return 1;
  }
  // Without its serial lines the board still runs; the application finds those ports absent.
  if (!serial_.Open(&error)) platform::DebugPrintf("[board] serial lines: %s", error.c_str());
  std::vector<std::pair<std::string, fs::path>> links;
  for (const auto& line : serial_.Lines()) links.emplace_back(line.name, line.slave);
  folder_.SetSerialLinks(std::move(links));
  platform::DebugPrintf("[board] supervisor %d of %s, speed %g", int(::getpid()), folder_.Path().c_str(),
                        clock_->Speed());
  nextClockSaveNs_ = platform::Clock::MonoNs() + kClockSaveNs;
  // Boot does not set power_ itself. If it stayed false, CheckWatchdog would ignore every expiry.
  power_ = true;
  Boot(kCausePowerOn);

  bool powerLoss = false;
  while (!quit_ && !powerLoss) {
    std::vector<pollfd> fds;
    fds.push_back(pollfd{signalFd_, POLLIN, 0});
    // The poll result belongs to this descriptor. The copy lets the loop skip the read when
    // channelFd_ no longer has the same value afterwards.
    int channel = channelFd_;
    // A negative fd is skipped.
    fds.push_back(pollfd{channel, short(POLLIN | (console_->WantsChannel() ? POLLOUT : 0)), 0});
    console_->AddPollFds(&fds);
    int n = ::poll(fds.data(), fds.size(), PollTimeoutMs());
    // An interrupted poll is no failure: the turn goes on to the periodic checks without looking
    // at revents.
    if (n < 0 && errno != EINTR) {
      platform::DebugPrintf("[board] poll failed: %s", std::strerror(errno));
      break;
    }
    if (n > 0) {
      // Signals come first, and once one ends the board the channel and the console are no longer
      // served in this turn.
      if (fds[0].revents && !HandleSignals()) powerLoss = true;
      if (!powerLoss && fds[1].revents && channel == channelFd_) ReadChannel();
      // Entries 0 and 1 belong to the supervisor, so the console receives only those it added
      // itself.
      if (!powerLoss) console_->OnPoll(fds.data() + 2, fds.size() - 2);
    }
    // These run on every turn, also after a timeout, because a passed deadline makes no descriptor
    // ready.
    CheckWatchdog();
    console_->CheckPending();
    SaveClock();
  }
  platform::DebugPrintf("[board] power loss, supervisor ends");
  KillBoard();
  // Records the time gone by since the last periodic save. At speed 1 the offset does not drift
  // and needs no save.
  if (clock_->Speed() != 1.0) clock_->SaveOffset();
  console_->Close();
  platform::CloseDebugLog();
  return 0;
}

std::vector<std::pair<std::string, std::string>> Supervisor::Status() {
  // Signal 0 delivers nothing and only tests whether the group exists. The check for a positive
  // group matters, since kill with 0 would address the supervisor's own group.
  bool running = group_ > 0 && ::kill(-group_, 0) == 0;
  const bool armed = power_ && watchdog_.Running();
  std::string left = armed ? std::to_string(watchdog_.LeftBoardMs(platform::Clock::MonoNs())) : "-";
  return {
      {"power", power_ ? "on" : "off"},
      {"boot", std::to_string(boot_)},
      {"cause", Hex2(cause_)},
      {"application", running ? "running" : "none"},
      {"application_pid", running ? std::to_string(group_) : "-"},
      {"started", started_},
      {"watchdog", armed ? "running" : "stopped"},
      {"watchdog_timeout_ms", std::to_string(watchdog_.TimeoutMs())},
      {"watchdog_left_ms", left},
      {"speed", platform::SpeedText(clock_->Speed())},
      {"board_time", BoardTimeText(clock_->NowMs())},
      {"fault", fault_.empty() ? "none" : fault_},
  };
}

std::vector<std::string> Supervisor::WatchdogLines() const {
  const bool armed = power_ && watchdog_.Running();
  return {
      std::string("armed=") + (armed ? "yes" : "no"),
      "timeout_ms=" + std::to_string(watchdog_.TimeoutMs()),
      "left_ms=" + (armed ? std::to_string(watchdog_.LeftBoardMs(platform::Clock::MonoNs())) : std::string("-")),
  };
}

std::vector<std::string> Supervisor::IndicatorLines(bool history) const {
  if (history) return indicator_.History();
  return {"pattern=" + indicator_.Pattern(), "value=" + indicator_.Value()};
}

// Only the board goes down. The loop keeps running, so the console can still be used to power it
// on again.
void Supervisor::PowerOff(const char* why) {
  if (!power_) return;
  platform::DebugPrintf("[board] %s", why);
  KillBoard();
  power_ = false;
}

void Supervisor::PowerOn() {
  if (power_) return;
  platform::DebugPrintf("[board] power on");
  power_ = true;
  Boot(kCausePowerOn);
}

// Works from either state: on a board that is off, KillBoard finds no process to end and the boot
// goes ahead.
void Supervisor::PowerCycle() {
  platform::DebugPrintf("[board] power cycle");
  KillBoard();
  power_ = true;
  Boot(kCausePowerOn);
}

void Supervisor::PushButton() {
  if (!power_) {
    platform::DebugPrintf("[board] push button ignored: power off");
    return;
  }
  platform::DebugPrintf("[board] push button");
  Reset(kCauseButton);
}

Supervisor::Delivery Supervisor::SendToApplication(const std::string& message) {
  for (;;) {
    if (channelFd_ < 0) return Delivery::NoApplication;
    // A packet socket takes a message whole or not at all, so no partial send has to be resumed.
    // MSG_DONTWAIT keeps a slow application from stalling the loop; its full buffer is reported as
    // Busy.
    if (::send(channelFd_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT) == ssize_t(message.size()))
      return Delivery::Sent;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == ENOBUFS) return Delivery::Busy;
    return Delivery::NoApplication;  // the application's end is closed; the read sees it next
  }
}

// Expects the previous application to be gone already, since StartApplication overwrites group_
// and channelFd_. The number and cause are set first because the log and the application's
// environment use them; a boot that ends in a fault still counts.
void Supervisor::Boot(u32 cause) {
  ++boot_;
  cause_ = cause;
  platform::SetDebugBoot(boot_);
  platform::DebugPrintf("[board] boot %u cause 0x%02X", boot_, cause);
  platform::DebugPrintf("BOOT %u cause 0x%02X", boot_, cause);
  started_ = "none";
  // A board that cannot boot stays without an application until the folder is mended and
  // the console powers or resets it, instead of resetting for ever.
  std::string why;
  // Assigned on every attempt, so a mended folder also clears the fault shown by Status.
  fault_ = folder_.BootFault(&why);
  if (!fault_.empty()) {
    platform::DebugPrintf("[board] board fault, no boot: %s", why.c_str());
    return;
  }
  for (const auto& problem : folder_.CheckFiles()) platform::DebugPrintf("[board] %s", problem.c_str());
  std::string error;
  // A failure here is only logged, and the application is started anyway.
  if (!folder_.PrepareBoot(cause, executable_, &error)) platform::DebugPrintf("[board] boot: %s", error.c_str());
  serial_.Flush();
  // Set before the start, so the application's own watchdog messages come later and take
  // precedence over the configured default.
  watchdog_.Boot(u32(BoardFolder::ConfNumber(folder_.LoadConf(), "watchdog_default_ms")));
  StartApplication();
}

void Supervisor::Reset(u32 cause) {
  KillBoard();
  Boot(cause);
}

// Everything of the board dies at once, as at a hardware reset.
void Supervisor::KillBoard() {
  if (group_ > 0) {
    ::kill(-group_, SIGKILL);
    // Waits until the whole group is reaped, so the next boot does not overlap with the old
    // processes. For group 4200, waitpid(-4200) repeats after each child and stops with an error
    // once none is left. Orphaned descendants are included because Run made this process their
    // subreaper.
    int status = 0;
    for (;;) {
      pid_t pid = ::waitpid(-group_, &status, 0);
      if (pid < 0 && errno == EINTR) continue;
      if (pid < 0) break;
    }
    // Forgetting the id matters: the system may reuse it, and a later kill would then hit a
    // stranger.
    group_ = 0;
  }
  // Closing also discards unread messages, so a reboot request left by the old application cannot
  // reset the next one.
  if (channelFd_ >= 0) {
    ::close(channelFd_);
    channelFd_ = -1;
  }
  console_->OnApplicationGone();
  watchdog_.Stop();
  started_ = "none";
}

// On failure group_ and channelFd_ keep the empty values KillBoard gave them, so the board stays
// powered without an application. Boot ignores the result.
bool Supervisor::StartApplication() {
  int pair[2];
  // SOCK_SEQPACKET keeps message boundaries, so one receive yields one message. Both ends start
  // close-on-exec, and only the application's end has that flag cleared.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
    platform::DebugPrintf("[board] no control channel: %s", std::strerror(errno));
    return false;
  }
  // Makes the kernel attach the sender's pid to each message. Several processes can share the
  // inherited end, so the spawned pid alone would not tell who wrote.
  int one = 1;
  ::setsockopt(pair[0], SOL_SOCKET, SO_PASSCRED, &one, sizeof one);
  ::fcntl(pair[1], F_SETFD, 0);  // the application's end is inherited

  platform::BoardConf conf = folder_.LoadConf();
  platform::BoardEnvironment environment;
  platform::BoardSettings& s = environment.settings;
  s.folder = folder_.Path();
  s.boot = boot_;
  s.resetCause = cause_;
  s.speed = clock_->Speed();
  s.tickStart = u32(BoardFolder::ConfNumber(conf, "tick_start"));
  s.bootMonoNs = platform::Clock::MonoNs();
  s.anchor = clock_->CurrentAnchor();
  // The fault option applies to boot 1 only; after a reset the application runs without it.
  if (boot_ == 1) s.fault = options_.fault;
  s.faultLog = options_.faultLog;
  environment.channelFd = pair[1];
  environment.serialLines = serial_.Inherited();
  environment.verbose = options_.verbose;
  environment.traceMessages = options_.traceMessages;
  std::vector<std::string> variables = HostEnvironment();
  for (auto& variable : platform::EncodeBoardEnvironment(environment)) variables.push_back(std::move(variable));

  fs::path program = options_.application.empty() ? folder_.BaseImage() : options_.application;
  std::string launch = std::to_string(BoardFolder::ConfNumber(conf, "launch"));
  int error = 0;
  // The child inherits pair[1], and the supervisor's copy is closed right after. If it stayed
  // open, ReadChannel would not see the end of the channel when the application's processes are
  // gone.
  int pid = platform::SpawnHostProcess(program, launch, variables, 0, &error);
  ::close(pair[1]);
  if (pid < 0) {
    platform::DebugPrintf("[board] %s did not start: %s", program.c_str(), std::strerror(error));
    ::close(pair[0]);
    return false;
  }
  // The pid serves as the process group id as well: KillBoard and Status address -group_, which
  // relies on the child leading its own group.
  group_ = pid;
  channelFd_ = pair[0];
  return true;
}

// Drains the queued messages until the socket is empty. Handling one may close the channel: after
// "poweroff" channelFd_ is -1, the loop condition fails and the old descriptor is not read again.
void Supervisor::ReadChannel() {
  int channel = channelFd_;
  std::string buffer(kMaxMessage, '\0');
  while (channelFd_ == channel) {
    iovec io{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got = ::recvmsg(channelFd_, &message, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return;
    // Zero is the end of the channel, and other errors are treated alike. No process is killed and
    // the watchdog is left as it is, so if it is running its expiry can still reset the board.
    if (got <= 0) {
      // Every process of the board closed its end: nobody is left to answer.
      ::close(channelFd_);
      channelFd_ = -1;
      console_->OnApplicationGone();
      if (!watchdog_.Running())
        platform::DebugPrintf("[board] no application and the watchdog is stopped: the board stays up without one");
      return;
    }
    // Stays 0 when a message carries no credentials; the pid is used only in log lines.
    pid_t sender = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
        ucred credentials;
        std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
        sender = credentials.pid;
      }
    }
    HandleMessage(buffer.substr(0, size_t(got)), sender);
  }
}

// Splits at the first space: "reply 7 ok done" gives verb "reply" and rest "7 ok done", and the
// console gets "7" and "ok done". A bad number, as in "wdt set abc", fails its branch and ends up
// logged as unknown. Reboot and power-off act at once, so the channel may be closed on return.
void Supervisor::HandleMessage(const std::string& message, pid_t sender) {
  size_t space = message.find(' ');
  std::string verb = message.substr(0, space);
  std::string rest = space == std::string::npos ? std::string() : message.substr(space + 1);
  u32 value = 0;
  if (verb == "started" && ParseU32(rest, &value)) {
    started_ = rest;
    platform::DebugPrintf("[board] started %u pid %d", value, int(sender));
  } else if (message.rfind("wdt set ", 0) == 0 && ParseU32(message.substr(8), &value)) {
    watchdog_.Set(value, platform::Clock::MonoNs());
  } else if (message == "wdt start") {
    watchdog_.Start(platform::Clock::MonoNs());
  } else if (message == "wdt stop") {
    watchdog_.Stop();
  } else if (verb == "indicator") {
    if (!indicator_.Apply(rest, boot_)) platform::DebugPrintf("[board] bad indicator request '%s'", rest.c_str());
  } else if (message == "reboot") {
    platform::DebugPrintf("[board] reboot");
    Reset(kCauseProgram);
  } else if (message == "poweroff") {
    PowerOff("power off");
  } else if (message == "power-loss") {
    PowerOff("power loss");
  } else if (verb == "hal") {
    platform::DebugPrintf("[board] hal %s", rest.c_str());
  } else if (verb == "reply" && !rest.empty()) {
    size_t end = rest.find(' ');
    console_->OnReply(rest.substr(0, end), end == std::string::npos ? std::string() : rest.substr(end + 1));
  } else {
    platform::DebugPrintf("[board] unknown message from pid %d: '%s'", int(sender), message.c_str());
  }
}

void Supervisor::ReapChildren() {
  int status = 0;
  pid_t pid;
  // Several exits can merge into one SIGCHLD, so this collects every child that is ready. group_
  // is not changed here; Status asks the system whether the group still exists.
  while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
    if (WIFEXITED(status)) platform::DebugPrintf("[board] pid %d exited %d", int(pid), WEXITSTATUS(status));
    else if (WIFSIGNALED(status)) platform::DebugPrintf("[board] pid %d ended by signal %d", int(pid), WTERMSIG(status));
  }
}

bool Supervisor::HandleSignals() {
  signalfd_siginfo info;
  bool alive = true;
  // Reads all pending signals even after a terminating one, so children that ended are still
  // reaped and logged.
  while (::read(signalFd_, &info, sizeof info) == ssize_t(sizeof info)) {
    if (info.ssi_signo == SIGCHLD) ReapChildren();
    else alive = false;  // SIGTERM, SIGINT: the board loses power
  }
  return alive;
}

void Supervisor::CheckWatchdog() {
  if (!power_ || !watchdog_.Expired(platform::Clock::MonoNs())) return;
  // A re-arm may be queued behind a slow turn of the loop: the program kept its deadline.
  if (channelFd_ >= 0) ReadChannel();
  // Power is tested again because the messages just read may have switched the board off, and a
  // reboot among them has already set up the watchdog anew. An expiry that remains resets with the
  // same cause as a requested reboot.
  if (!power_ || !watchdog_.Expired(platform::Clock::MonoNs())) return;
  platform::DebugPrintf("[board] watchdog expired");
  Reset(kCauseProgram);
}

// At speeds other than 1 the board's time drifts from the host's; recording it once a
// second lets the next run continue from the board's own time.
void Supervisor::SaveClock() {
  if (clock_->Speed() == 1.0) return;
  i64 now = platform::Clock::MonoNs();
  if (now < nextClockSaveNs_) return;
  // The next save is counted from now, so after a long stall there is one save rather than a burst
  // of missed ones.
  nextClockSaveNs_ = now + kClockSaveNs;
  clock_->SaveOffset();
}

// With the power off there is no deadline to meet, but the loop still wakes every 100 ms for the
// console's pending work and the clock save.
int Supervisor::PollTimeoutMs() {
  return power_ ? watchdog_.HostMsUntil(platform::Clock::MonoNs(), kIdlePollMs) : kIdlePollMs;
}

}  // namespace board
