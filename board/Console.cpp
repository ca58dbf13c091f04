/*
 * Turns bytes from local socket clients into supervisor calls and the results into reply text, in
 * steps driven by a poll loop. OnPoll moves the bytes: Read feeds a client's line buffer, RunLines
 * takes lines while no command is pending, and Execute either ends in Finish or leaves a pending
 * state. CheckPending, OnReply and OnApplicationGone settle those states later. Clients stay in
 * the list until Sweep or Close, so a loop over it can mark one as gone without losing its place.
 * A disk copy has its own thread, which shares just the Copy object with the loop.
 */
#include "board/Console.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <system_error>

#include "board/Supervisor.h"
#include "platform/BoardConf.h"
#include "platform/Debug.h"

namespace board {

namespace fs = std::filesystem;

namespace {

constexpr auto kDevReplyTimeout = std::chrono::seconds(10);
// How long a message may wait for room in the control channel before the console answers busy.
constexpr auto kSendTimeout = std::chrono::seconds(5);

// True when inner is outer or lies below it; both exist or are made absolute first.
bool Within(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  const fs::path a = fs::weakly_canonical(inner, ec);
  const fs::path b = fs::weakly_canonical(outer, ec);
  // Paths are compared component by component, not as text: with outer /b/vol, inner /b/vol/x
  // matches both components and is within, while /b/vol2 differs at the second and is not.
  auto [end, _] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  return end == b.end();
}

// Copies the host folder source to disk through a staging folder beside it, so the
// application sees the whole disk or none; stop ends it between two entries.
std::string CopyDisk(const fs::path& source, const fs::path& disk, const std::atomic<bool>& stop) {
  // Staging is a sibling of the disk, such as vol/UsbDisk.inserting, so that the final rename
  // stays within one folder and moves no file contents.
  const fs::path staging = disk.string() + ".inserting";
  std::error_code ec;
  // Clears what an interrupted insertion may have left, which would otherwise end up on the new
  // disk.
  fs::remove_all(staging, ec);
  fs::create_directories(staging, ec);
  fs::recursive_directory_iterator it(source, ec), end;
  for (; !ec && !stop && it != end; it.increment(ec)) {
    const fs::path target = staging / it->path().lexically_relative(source);
    // The link itself is examined, not its target, so a link is copied as a link. Sockets, pipes
    // and devices match none of the branches below and are left out.
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    if (fs::is_symlink(status)) fs::copy_symlink(it->path(), target, ec);
    else if (fs::is_directory(status)) fs::create_directory(target, ec);
    else if (fs::is_regular_file(status)) fs::copy_file(it->path(), target, ec);
  }
  // The old disk stays in place until the walk is over, so a stop during the walk leaves it as it
  // was.
  if (!ec && !stop) fs::remove_all(disk, ec);
  if (!ec && !stop) fs::rename(staging, disk, ec);
  if (ec || stop) {
    // A separate code keeps the clean-up from overwriting ec, whose message is returned below.
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return stop ? "stopped" : "cannot copy " + source.string() + ": " + ec.message();
  }
  return {};
}

// A socket address for path's folder seen through an open handle, short whatever the
// folder's own path.
bool ShortAddress(int folderFd, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
  // With handle 7 this gives /proc/self/fd/7/console, 23 characters. The address works only while
  // folderFd is open, so connect and bind must both come before it is closed.
  int n = std::snprintf(address->sun_path, sizeof address->sun_path, "/proc/self/fd/%d/console", folderFd);
  return n > 0 && size_t(n) < sizeof address->sun_path;
}

}  // namespace

Console::Console(Supervisor& supervisor) : supervisor_(supervisor) {}

Console::~Console() { Close(); }

bool Console::Open(const fs::path& devFolder, std::string* error) {
  int folderFd = ::open(devFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) {
    *error = "cannot open " + devFolder.string() + ": " + std::strerror(errno);
    return false;
  }
  sockaddr_un address;
  ShortAddress(folderFd, &address);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  bool ok = fd >= 0;
  // A socket file outlives the process that bound it, so its presence proves nothing; a connection
  // that succeeds shows that someone is listening.
  if (ok && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    *error = "the board is in use: another supervisor answers on " + (devFolder / "console").string();
    ok = false;
  }
  if (ok) {
    ::close(fd);
    ::unlinkat(folderFd, "console", 0);  // left by a supervisor that lost power
    // The listener starts from a fresh socket, not from the one used for the connection attempt.
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
      *error = "cannot listen on " + (devFolder / "console").string() + ": " + std::strerror(errno);
      ok = false;
    }
  }
  ::close(folderFd);
  if (!ok) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  listenFd_ = fd;
  socketPath_ = devFolder / "console";
  return true;
}

// A second call finds no copy, no clients and no listener and does nothing, so the destructor can
// follow an explicit Close.
void Console::Close() {
  if (copy_) {
    // The flag must be set before the join, or the loop would wait for the whole copy. The join
    // must come before the reset, because the thread uses the Copy object and destroying a
    // joinable std::thread ends the process.
    copy_->stop = true;
    copy_->thread.join();
    copy_.reset();
  }
  // Last words (the reply to quit) go out when the client's socket has room; a client
  // that does not read gets nothing more, and the supervisor still ends.
  for (auto& client : clients_) {
    if (client.fd < 0) continue;
    Flush(client);
    ::close(client.fd);
  }
  clients_.clear();
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    ::unlink(socketPath_.c_str());
    listenFd_ = -1;
  }
}

void Console::AddPollFds(std::vector<pollfd>* fds) {
  if (listenFd_ >= 0) fds->push_back(pollfd{listenFd_, POLLIN, 0});
  for (const auto& client : clients_) {
    if (client.fd < 0) continue;
    short events = POLLIN;
    // Room to write is asked for only while output is waiting; an idle socket nearly always has
    // room, and poll would return at once on every turn.
    if (!client.output.empty()) events |= POLLOUT;
    fds->push_back(pollfd{client.fd, events, 0});
  }
}

void Console::OnPoll(const pollfd* fds, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (!fds[i].revents) continue;
    if (fds[i].fd == listenFd_) {
      Accept();
      continue;
    }
    for (auto& client : clients_) {
      if (client.fd != fds[i].fd) continue;
      if (fds[i].revents & POLLOUT) Flush(client);
      // Flush may have dropped the client, hence the second look at fd. Hang-ups and errors also
      // go to Read, where recv reports them and closing is set.
      if (client.fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) Read(client);
    }
  }
  Sweep();
}

void Console::CheckPending() {
  // The copy is collected first, so that a client it releases can run its next lines in this same
  // turn.
  CollectCopy();
  auto now = std::chrono::steady_clock::now();
  for (auto& client : clients_) {
    if (client.pending == Pending::Wait) {
      CheckWait(client);
    } else if (client.pending == Pending::Send) {
      Deliver(client);
    } else if (client.pending == Pending::Dev && now >= client.deadline) {
      // A reply that comes after this finds no client pending with its id and is ignored.
      Finish(client, {}, false, "no reply");
    }
    // Lines that queued up behind a command run here once it has ended; for a client still pending
    // this returns at once.
    RunLines(client);
  }
  Sweep();
}

bool Console::WantsChannel() const {
  for (const auto& client : clients_)
    if (client.pending == Pending::Send) return true;
  return false;
}

void Console::OnReply(const std::string& id, const std::string& text) {
  for (auto& client : clients_) {
    if (client.pending != Pending::Dev || client.devId != id) continue;
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // The last line is the verdict and the lines before it are passed on: "a\nb\nok" gives a and
    // b, then ok. With "error no port" the prefix is cut, since Finish adds it again; any other
    // last line becomes the error text as it stands.
    std::string last = lines.empty() ? std::string("error empty reply") : lines.back();
    if (!lines.empty()) lines.pop_back();
    if (last == "ok") Finish(client, lines, true);
    else Finish(client, lines, false, last.rfind("error ", 0) == 0 ? last.substr(6) : last);
    RunLines(client);
  }
}

// Waits and copies do not depend on the application and stay pending. Lines queued behind the
// ended commands are left for the next CheckPending.
void Console::OnApplicationGone() {
  for (auto& client : clients_)
    if (client.pending == Pending::Dev || client.pending == Pending::Send)
      Finish(client, {}, false, client.pending == Pending::Dev ? "the application ended" : "no application");
}

void Console::Accept() {
  // Takes all connections that are queued; the listening socket does not block, so accept4 fails
  // when none is left.
  for (;;) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    Client client;
    client.fd = fd;
    clients_.push_back(std::move(client));
  }
}

// Each piece runs before the next is read, so a client that only pipelines commands holds
// no more than a line; what waits behind a pending command counts against the cap.
void Console::Read(Client& client) {
  char buffer[4096];
  while (client.fd >= 0) {
    ssize_t got = ::recv(client.fd, buffer, sizeof buffer, 0);
    if (got > 0) {
      client.lines.Append(buffer, size_t(got));
      RunLines(client);
      // Lines already run have left the buffer, so this counts only what is held behind a pending
      // command or an unfinished line. Drop sets fd to -1, which ends the loop.
      if (client.lines.Buffered() > kClientCap) Drop(client, "sent too much ahead");
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) break;
    client.closing = true;  // hung up: what it asked still runs, its answer goes nowhere
    break;
  }
}

void Console::Flush(Client& client) {
  while (client.fd >= 0 && !client.output.empty()) {
    ssize_t sent = ::send(client.fd, client.output.data(), client.output.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      client.output.erase(0, size_t(sent));
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else {
      // On EAGAIN the rest stays in output and AddPollFds asks for POLLOUT. After other errors it
      // can never be delivered, so it is cleared to let Sweep remove the client.
      if (sent < 0 && errno != EAGAIN) {
        client.output.clear();
        client.closing = true;
      }
      break;
    }
  }
  // Checked after sending, so only bytes the socket did not take count against the cap.
  if (client.output.size() > kClientCap) Drop(client, "does not read its answers");
}

// Closes the socket but leaves the entry in the list, because callers still hold a reference to
// the client or are iterating over the list. Clearing pending makes later replies and time-outs
// pass it by.
void Console::Drop(Client& client, const char* why) {
  platform::DebugPrintf("[board] console client dropped: it %s", why);
  ::close(client.fd);
  client.fd = -1;
  client.output.clear();
  client.pending = Pending::None;
  client.closing = true;
}

// Must run outside loops over clients_, as it erases entries. A closing client with a live socket
// is kept while it has output left to send.
void Console::Sweep() {
  for (auto it = clients_.begin(); it != clients_.end();) {
    if (it->closing && (it->output.empty() || it->fd < 0)) {
      if (it->fd >= 0) ::close(it->fd);
      it = clients_.erase(it);
    } else {
      ++it;
    }
  }
}

void Console::RunLines(Client& client) {
  std::string line;
  // Tested before each line, because the line just run may have left a command pending or got the
  // client dropped. This keeps replies in the order of the commands.
  while (client.fd >= 0 && client.pending == Pending::None) {
    switch (client.lines.Take(&line)) {
      case ConsoleLines::Next::None:
        return;
      case ConsoleLines::Next::TooLong:
        Finish(client, {}, false, "line too long");
        break;
      case ConsoleLines::Next::Line:
        Execute(client, line);
        break;
    }
  }
}

// Each command either gets its one reply through Finish or leaves the client pending for a later
// one.
void Console::Execute(Client& client, const std::string& line) {
  using Verb = ConsoleLineCommand::Verb;
  ConsoleLineCommand command;
  std::string problem;
  if (!ConsoleLineCommand::Parse(line, &command, &problem)) return Finish(client, {}, false, problem);
  switch (command.verb) {
    case Verb::Status: {
      std::vector<std::string> lines;
      for (const auto& [key, value] : supervisor_.Status()) lines.push_back(key + "=" + value);
      return Finish(client, lines, true);
    }
    case Verb::Watchdog:
      return Finish(client, supervisor_.WatchdogLines(), true);
    case Verb::Indicator:
      return Finish(client, supervisor_.IndicatorLines(command.history), true);
    case Verb::Serial:
      return Finish(client, supervisor_.SerialPortLines(), true);
    case Verb::Wait: {
      client.pending = Pending::Wait;
      client.waitKey = command.key;
      client.waitValue = command.value;
      client.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(command.seconds);
      // Checked at once, so a condition that already holds, or an unknown key, is answered without
      // waiting for the next turn.
      return CheckWait(client);
    }
    case Verb::PowerOff:
      supervisor_.PowerOff("power off");
      return Finish(client, {}, true);
    case Verb::PowerOn:
      supervisor_.PowerOn();
      return Finish(client, {}, true);
    case Verb::PowerCycle:
      supervisor_.PowerCycle();
      return Finish(client, {}, true);
    case Verb::PushButton:
      supervisor_.PushButton();
      return Finish(client, {}, true);
    case Verb::Insert:
      problem = StartCopy(command.volume, command.text);
      if (problem.empty()) client.pending = Pending::Copy;
      else Finish(client, {}, false, problem);
      return;
    case Verb::Remove:
      problem = Remove(command.volume);
      return Finish(client, {}, problem.empty(), problem);
    case Verb::Jumper:
      problem = Jumper(command);
      return Finish(client, {}, problem.empty(), problem);
    case Verb::Event:
      client.message = "event " + command.text;
      // An empty devId tells Deliver that no reply will come, so the event is finished as soon as
      // it is sent.
      client.devId.clear();
      return Deliver(client);
    case Verb::Dev:
      if (!supervisor_.PoweredOn()) return Finish(client, {}, false, "off");
      // Every relayed command gets a new number, so that a late answer to an expired one is not
      // taken for the answer to the next. The first goes out as "dev 1 " and the text.
      client.devId = std::to_string(nextDevId_++);
      client.message = "dev " + client.devId + " " + command.text;
      return Deliver(client);
    case Verb::Quit:
      // The reply is queued and flushed before the supervisor is told to quit; Close tries once
      // more with what is left.
      Finish(client, {}, true);
      supervisor_.Quit();
      return;
  }
}

// Sends the client's message; while the channel is full the client waits for room (the
// loop polls the channel for it), up to kSendTimeout.
void Console::Deliver(Client& client) {
  switch (supervisor_.SendToApplication(client.message)) {
    case Supervisor::Delivery::Sent:
      if (client.devId.empty()) return Finish(client, {}, true);
      client.pending = Pending::Dev;
      // The reply time starts at the sending, so time spent waiting for room in the channel is not
      // taken from it.
      client.deadline = std::chrono::steady_clock::now() + kDevReplyTimeout;
      return;
    case Supervisor::Delivery::NoApplication:
      return Finish(client, {}, false, "no application");
    case Supervisor::Delivery::Busy:
      // The deadline is set only on the first busy answer. Later turns come back here with Send
      // already pending and must not extend it.
      if (client.pending != Pending::Send) {
        client.pending = Pending::Send;
        client.deadline = std::chrono::steady_clock::now() + kSendTimeout;
      } else if (std::chrono::steady_clock::now() >= client.deadline) {
        Finish(client, {}, false, "busy");
      }
      return;
  }
}

// Ends the current command, whatever state it was in. Lines {"a=1"} with ok give "a=1\nok\n";
// error is used only when ok is false. The flush can drop the client, so callers must look at fd
// before using the socket again.
void Console::Finish(Client& client, const std::vector<std::string>& lines, bool ok, const std::string& error) {
  client.pending = Pending::None;
  if (client.fd < 0) return;
  for (const auto& line : lines) client.output += line + "\n";
  client.output += ok ? std::string("ok\n") : "error " + error + "\n";
  Flush(client);
}

void Console::CheckWait(Client& client) {
  bool unknownKey = false;
  // The condition comes before the deadline, so a value that turns up on the last turn still
  // counts as met.
  if (WaitSatisfied(client, &unknownKey)) Finish(client, {}, true);
  else if (unknownKey) Finish(client, {}, false, "unknown key " + client.waitKey);
  else if (std::chrono::steady_clock::now() >= client.deadline) Finish(client, {}, false, "timeout");
}

bool Console::WaitSatisfied(const Client& client, bool* unknownKey) {
  // The first entry with the key decides; unknownKey is set only when the status has no such key,
  // and the caller must have set it to false.
  for (const auto& [key, value] : supervisor_.Status())
    if (key == client.waitKey) return value == client.waitValue;
  *unknownKey = true;
  return false;
}

// "usb remove" takes the disk out at once.
std::string Console::Remove(const std::string& volume) {
  // The copy thread replaces the same kind of folder when it finishes, so a removal during it
  // could be undone. Removing a disk that is not there is no error.
  if (copy_) return "busy: a disk is being inserted";
  fs::path disk = supervisor_.Folder().Volume(volume);
  std::error_code ec;
  fs::remove_all(disk, ec);
  return ec ? "cannot remove " + disk.string() + ": " + ec.message() : std::string();
}

// "usb insert HOSTDIR" copies the host folder in as the disk, beside the loop; the client
// hears when it is done. A folder of the board itself, or one holding it, would copy into
// itself and is refused.
std::string Console::StartCopy(const std::string& volume, const std::string& source) {
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return "not a folder: " + source;
  const fs::path board = supervisor_.Folder().Path();
  // Both directions are needed: a source inside the board folder, and a source that contains it,
  // where the walk would meet its own staging folder.
  if (Within(source, board) || Within(board, source)) return "a folder of the board itself: " + source;
  if (copy_) return "busy: a disk is being inserted";
  copy_ = std::make_unique<Copy>();
  Copy* copy = copy_.get();
  // The thread gets a plain pointer and its own copies of the paths. The pointer stays valid
  // because copy_ is reset only after a join.
  copy->thread = std::thread([copy, from = fs::path(source), to = supervisor_.Folder().Volume(volume)] {
    copy->problem = CopyDisk(from, to, copy->stop);
    // Set last, since CollectCopy reads problem once it sees done.
    copy->done = true;
  });
  return {};
}

void Console::CollectCopy() {
  if (!copy_ || !copy_->done) return;
  copy_->thread.join();
  const std::string problem = copy_->problem;
  copy_.reset();
  // The client that asked may have hung up and been swept by now; the disk is in place all the
  // same.
  for (auto& client : clients_)
    if (client.pending == Pending::Copy) Finish(client, {}, problem.empty(), problem);
}

// Jumpers are read at the next boot.
std::string Console::Jumper(const ConsoleLineCommand& command) {
  platform::BoardConf conf = supervisor_.Folder().LoadConf();
  // The file is loaded, changed in one key and saved whole, so the other settings are carried
  // over.
  conf.Set(command.key, command.value);
  if (!conf.Save(supervisor_.Folder().ConfFile())) return "cannot write board.conf";
  return {};
}

}  // namespace board
