#pragma once
// The board console: a Unix stream socket at DIR/dev/console, one command per line,
// answered by reply lines and then "ok" or "error REASON". Commands run in order per
// client; "wait", relayed "dev" commands and disk insertions hold their client until they
// finish. Nothing here blocks the supervisor's loop: a client is served only as fast as it
// reads, and one that falls too far behind is disconnected.
#include <poll.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/ConsoleLineCommand.h"
#include "board/ConsoleLines.h"

namespace board {

class Supervisor;

class Console {
 public:
  // What one client may have waiting in either direction before it is disconnected.
  static constexpr size_t kClientCap = 64 * 1024;

  explicit Console(Supervisor& supervisor);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Binds DIR/dev/console through a path relative to the folder, as socket paths are
  // limited to 108 bytes; false when another supervisor answers there.
  bool Open(const std::filesystem::path& devFolder, std::string* error);
  // Sends what each client's socket takes without waiting, then closes; a running disk
  // copy is stopped and joined.
  void Close();

  // The poll loop: fds to watch, then what poll found on them.
  void AddPollFds(std::vector<pollfd>* fds);
  void OnPoll(const pollfd* fds, size_t count);
  // After every turn of the loop: finished waits, copies and sends, expired requests.
  void CheckPending();
  // A message waits for room in the control channel: the loop also polls it for writing.
  bool WantsChannel() const;

  // The application's answer to a relayed "dev" command: lines, the last "ok" or "error ...".
  void OnReply(const std::string& id, const std::string& text);
  // The application went away: relayed commands will get no answer.
  void OnApplicationGone();

 private:
  enum class Pending { None, Wait, Send, Dev, Copy };
  struct Client {
    int fd = -1;
    ConsoleLines lines;
    std::string output;
    Pending pending = Pending::None;
    std::string waitKey, waitValue;
    std::string message;  // for the application, while it waits for room in the channel
    std::string devId;    // empty for an event
    std::chrono::steady_clock::time_point deadline;
    bool closing = false;  // the peer hung up: drop once nothing is pending to send
  };
  // A disk insertion: the copy runs beside the loop; the loop collects it when done.
  struct Copy {
    std::thread thread;
    std::atomic<bool> done{false};
    std::atomic<bool> stop{false};
    std::string problem;  // written by the thread before done
  };

  void Accept();
  void Read(Client& client);
  void Flush(Client& client);
  void Drop(Client& client, const char* why);
  void Sweep();
  void RunLines(Client& client);
  void Execute(Client& client, const std::string& line);
  void Deliver(Client& client);
  void Finish(Client& client, const std::vector<std::string>& lines, bool ok, const std::string& error = {});
  bool WaitSatisfied(const Client& client, bool* unknownKey);
  // Ends a pending wait that is met, names an unknown key, or has passed its deadline.
  void CheckWait(Client& client);
  std::string Remove(const std::string& volume);
  std::string StartCopy(const std::string& volume, const std::string& source);
  void CollectCopy();
  std::string Jumper(const ConsoleLineCommand& command);

  Supervisor& supervisor_;
  int listenFd_ = -1;
  std::filesystem::path socketPath_;
  std::list<Client> clients_;
  std::unique_ptr<Copy> copy_;
  unsigned nextDevId_ = 1;
};

}  // namespace board
