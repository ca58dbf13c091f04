#include "board/Console.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <system_error>

#include "board/Supervisor.h"
#include "platform/BoardConf.h"

namespace board {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxLine = 4096;
constexpr int kDefaultWaitSeconds = 30;
constexpr auto kDevReplyTimeout = std::chrono::seconds(10);

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// What follows the first n words of line, trimmed (a host path may hold spaces).
std::string RestAfter(const std::string& line, size_t n) {
  size_t at = 0;
  for (size_t i = 0; i < n; ++i) {
    at = line.find_first_not_of(" \t", at);
    at = line.find_first_of(" \t", at);
    if (at == std::string::npos) return {};
  }
  size_t begin = line.find_first_not_of(" \t", at);
  if (begin == std::string::npos) return {};
  size_t end = line.find_last_not_of(" \t");
  return line.substr(begin, end - begin + 1);
}

// A socket address for path's folder seen through an open handle, short whatever the
// folder's own path.
bool ShortAddress(int folderFd, sockaddr_un* address) {
  std::memset(address, 0, sizeof *address);
  address->sun_family = AF_UNIX;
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
  if (ok && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    *error = "the board is in use: another supervisor answers on " + (devFolder / "console").string();
    ok = false;
  }
  if (ok) {
    ::close(fd);
    ::unlinkat(folderFd, "console", 0);  // left by a supervisor that lost power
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

void Console::Close() {
  for (auto& client : clients_) {
    // Last words (the reply to quit) go out before the supervisor ends.
    int flags = ::fcntl(client.fd, F_GETFL);
    ::fcntl(client.fd, F_SETFL, flags & ~O_NONBLOCK);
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
    short events = POLLIN;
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
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) Read(client);
    }
  }
  for (auto it = clients_.begin(); it != clients_.end();) {
    if (it->closing && (it->output.empty() || it->fd < 0)) {
      if (it->fd >= 0) ::close(it->fd);
      it = clients_.erase(it);
    } else {
      ++it;
    }
  }
}

void Console::CheckPending() {
  auto now = std::chrono::steady_clock::now();
  for (auto& client : clients_) {
    if (client.pending == Pending::Wait) {
      bool unknownKey = false;
      if (WaitSatisfied(client, &unknownKey)) Finish(client, {}, true);
      else if (unknownKey) Finish(client, {}, false, "unknown key " + client.waitKey);
      else if (now >= client.deadline) Finish(client, {}, false, "timeout");
    } else if (client.pending == Pending::Dev && now >= client.deadline) {
      Finish(client, {}, false, "no reply");
    }
    RunLines(client);
  }
}

bool Console::HasPending() const {
  for (const auto& client : clients_)
    if (client.pending != Pending::None) return true;
  return false;
}

void Console::OnReply(const std::string& id, const std::string& text) {
  for (auto& client : clients_) {
    if (client.pending != Pending::Dev || client.devId != id) continue;
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::string last = lines.empty() ? std::string("error empty reply") : lines.back();
    if (!lines.empty()) lines.pop_back();
    if (last == "ok") Finish(client, lines, true);
    else Finish(client, lines, false, last.rfind("error ", 0) == 0 ? last.substr(6) : last);
    RunLines(client);
  }
}

void Console::OnApplicationGone() {
  for (auto& client : clients_)
    if (client.pending == Pending::Dev) Finish(client, {}, false, "the application ended");
}

void Console::Accept() {
  for (;;) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    Client client;
    client.fd = fd;
    clients_.push_back(std::move(client));
  }
}

void Console::Read(Client& client) {
  char buffer[4096];
  for (;;) {
    ssize_t got = ::recv(client.fd, buffer, sizeof buffer, 0);
    if (got > 0) {
      client.input.append(buffer, size_t(got));
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) break;
    client.closing = true;  // hung up: what it asked still runs, its answer goes nowhere
    break;
  }
  RunLines(client);
}

void Console::Flush(Client& client) {
  while (!client.output.empty()) {
    ssize_t sent = ::send(client.fd, client.output.data(), client.output.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      client.output.erase(0, size_t(sent));
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else {
      if (sent < 0 && errno != EAGAIN) {
        client.output.clear();
        client.closing = true;
      }
      return;
    }
  }
}

void Console::RunLines(Client& client) {
  while (client.pending == Pending::None) {
    size_t end = client.input.find('\n');
    if (end == std::string::npos) {
      if (client.input.size() > kMaxLine) {
        client.input.clear();
        Finish(client, {}, false, "line too long");
      }
      return;
    }
    std::string line = client.input.substr(0, end);
    client.input.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxLine) {
      Finish(client, {}, false, "line too long");
      continue;
    }
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    Execute(client, line);
  }
}

void Console::Execute(Client& client, const std::string& line) {
  std::vector<std::string> words = Words(line);
  const std::string& command = words[0];
  if (command == "status" && words.size() == 1) {
    std::vector<std::string> lines;
    for (const auto& [key, value] : supervisor_.Status()) lines.push_back(key + "=" + value);
    Finish(client, lines, true);
  } else if (command == "watchdog" && words.size() == 1) {
    Finish(client, supervisor_.WatchdogLines(), true);
  } else if (command == "indicator" && (words.size() == 1 || (words.size() == 2 && words[1] == "--history"))) {
    Finish(client, supervisor_.IndicatorLines(words.size() == 2), true);
  } else if (command == "wait" && (words.size() == 2 || words.size() == 3)) {
    size_t eq = words[1].find('=');
    int seconds = kDefaultWaitSeconds;
    if (words.size() == 3) {
      char* end = nullptr;
      long value = std::strtol(words[2].c_str(), &end, 10);
      if (*end != '\0' || value <= 0 || value > 86400) return Finish(client, {}, false, "bad time-out " + words[2]);
      seconds = int(value);
    }
    if (eq == std::string::npos || eq == 0) return Finish(client, {}, false, "usage: wait KEY=VALUE [SECONDS]");
    client.pending = Pending::Wait;
    client.waitKey = words[1].substr(0, eq);
    client.waitValue = words[1].substr(eq + 1);
    client.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool unknownKey = false;
    if (WaitSatisfied(client, &unknownKey)) Finish(client, {}, true);
    else if (unknownKey) Finish(client, {}, false, "unknown key " + client.waitKey);
  } else if (command == "power-off" && words.size() == 1) {
    supervisor_.PowerOff("power off");
    Finish(client, {}, true);
  } else if (command == "power-on" && words.size() == 1) {
    supervisor_.PowerOn();
    Finish(client, {}, true);
  } else if (command == "power-cycle" && words.size() == 1) {
    supervisor_.PowerCycle();
    Finish(client, {}, true);
  } else if (command == "push-button" && words.size() == 1) {
    supervisor_.PushButton();
    Finish(client, {}, true);
  } else if ((command == "usb" || command == "sd") && words.size() >= 2) {
    std::string problem = Removable(command == "usb" ? "UsbDisk" : "SdDisk", words, line);
    Finish(client, {}, problem.empty(), problem);
  } else if (command == "jumper" && words.size() == 3) {
    std::string problem = Jumper(words);
    Finish(client, {}, problem.empty(), problem);
  } else if (command == "event" && words.size() == 2) {
    if (supervisor_.SendToApplication("event " + words[1])) Finish(client, {}, true);
    else Finish(client, {}, false, "no application");
  } else if (command == "dev" && words.size() >= 2) {
    std::string id = std::to_string(nextDevId_++);
    if (!supervisor_.SendToApplication("dev " + id + " " + RestAfter(line, 1)))
      return Finish(client, {}, false, "no application");
    client.pending = Pending::Dev;
    client.devId = id;
    client.deadline = std::chrono::steady_clock::now() + kDevReplyTimeout;
  } else if (command == "quit" && words.size() == 1) {
    Finish(client, {}, true);
    supervisor_.Quit();
  } else {
    Finish(client, {}, false, "unknown command: " + line);
  }
}

void Console::Finish(Client& client, const std::vector<std::string>& lines, bool ok, const std::string& error) {
  client.pending = Pending::None;
  for (const auto& line : lines) client.output += line + "\n";
  client.output += ok ? std::string("ok\n") : "error " + error + "\n";
  Flush(client);
}

bool Console::WaitSatisfied(const Client& client, bool* unknownKey) {
  for (const auto& [key, value] : supervisor_.Status())
    if (key == client.waitKey) return value == client.waitValue;
  *unknownKey = true;
  return false;
}

// "usb insert HOSTDIR" copies the host folder in as the disk, "usb remove" takes it out.
std::string Console::Removable(const std::string& volume, const std::vector<std::string>& words,
                               const std::string& line) {
  fs::path disk = supervisor_.Folder().Volume(volume);
  std::error_code ec;
  if (words[1] == "remove" && words.size() == 2) {
    fs::remove_all(disk, ec);
    return ec ? "cannot remove " + disk.string() + ": " + ec.message() : std::string();
  }
  if (words[1] != "insert" || words.size() < 3) return "usage: " + words[0] + " insert HOSTDIR | " + words[0] + " remove";
  fs::path source = RestAfter(line, 2);
  if (!fs::is_directory(source, ec)) return "not a folder: " + source.string();
  fs::remove_all(disk, ec);
  fs::create_directories(disk, ec);
  if (!ec) fs::copy(source, disk, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove_all(disk, ignored);
    return "cannot copy " + source.string() + ": " + ec.message();
  }
  return {};
}

// Jumpers are read at the next boot.
std::string Console::Jumper(const std::vector<std::string>& words) {
  std::string key;
  if (words[1] == "JP2" || words[1] == "jp2") key = "jp2";
  else if (words[1] == "JP3" || words[1] == "jp3") key = "jp3";
  else return "unknown jumper " + words[1];
  if (words[2] != "fitted" && words[2] != "open") return "a jumper is fitted or open";
  platform::BoardConf conf = supervisor_.Folder().LoadConf();
  conf.Set(key, words[2]);
  if (!conf.Save(supervisor_.Folder().ConfFile())) return "cannot write board.conf";
  return {};
}

}  // namespace board
