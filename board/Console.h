#pragma once
// The board console: a Unix stream socket at DIR/dev/console, one command per line,
// answered by reply lines and then "ok" or "error REASON". Commands run in order per
// client; "wait" and relayed "dev" commands hold their client until they finish.
#include <poll.h>

#include <chrono>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

namespace board {

class Supervisor;

class Console {
 public:
  explicit Console(Supervisor& supervisor);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Binds DIR/dev/console through a path relative to the folder, as socket paths are
  // limited to 108 bytes; false when another supervisor answers there.
  bool Open(const std::filesystem::path& devFolder, std::string* error);
  void Close();

  // The poll loop: fds to watch, then what poll found on them.
  void AddPollFds(std::vector<pollfd>* fds);
  void OnPoll(const pollfd* fds, size_t count);
  // After every turn of the loop: finished waits and expired requests.
  void CheckPending();
  bool HasPending() const;

  // The application's answer to a relayed "dev" command: lines, the last "ok" or "error ...".
  void OnReply(const std::string& id, const std::string& text);
  // The application went away: relayed commands will get no answer.
  void OnApplicationGone();

 private:
  enum class Pending { None, Wait, Dev };
  struct Client {
    int fd = -1;
    std::string input;
    std::string output;
    Pending pending = Pending::None;
    std::string waitKey, waitValue;
    std::string devId;
    std::chrono::steady_clock::time_point deadline;
    bool closing = false;  // the peer hung up: drop once nothing is pending to send
  };

  void Accept();
  void Read(Client& client);
  void Flush(Client& client);
  void RunLines(Client& client);
  void Execute(Client& client, const std::string& line);
  void Finish(Client& client, const std::vector<std::string>& lines, bool ok, const std::string& error = {});
  bool WaitSatisfied(const Client& client, bool* unknownKey);
  std::string Removable(const std::string& volume, const std::vector<std::string>& words, const std::string& line);
  std::string Jumper(const std::vector<std::string>& words);

  Supervisor& supervisor_;
  int listenFd_ = -1;
  std::filesystem::path socketPath_;
  std::list<Client> clients_;
  unsigned nextDevId_ = 1;
};

}  // namespace board
