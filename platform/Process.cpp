/*
 * Starts board programs and follows them until they end. StartProcess maps the board path to a
 * host file, has SpawnHostProcess run it and keeps the pid in a fresh Process; on failure the
 * board's last error is set instead. Wait and GetExitCode both go through Poll, which alone reaps
 * the child and stores its exit code, so they may be called repeatedly and in either order.
 */
#include "platform/Process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/BoardEnvironment.h"
#include "platform/Debug.h"
#include "platform/Errors.h"
#include "platform/Event.h"
#include "platform/Text.h"
#include "platform/Time.h"
#include "platform/Volumes.h"

namespace platform {

namespace {

// How often a waiting caller looks whether the process ended.
constexpr auto kWaitStep = std::chrono::milliseconds(2);

u32 BoardErrorOfSpawn(int error) {
  switch (error) {
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    default: return kErrorAccessDenied;
  }
}

u32 ExitCodeOf(int status) {
  if (WIFEXITED(status)) return u32(WEXITSTATUS(status));
  // Follows the shell's convention: a child killed by signal 9 gives 137.
  if (WIFSIGNALED(status)) return 128 + u32(WTERMSIG(status));
  return 0;
}

}  // namespace

bool Process::Poll() {
  // Once reaped, the pid may be given to another process, so it is not asked about again.
  if (ended_ || pid_ <= 0) return ended_;
  int status = 0;
  pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    ended_ = true;
    exitCode_ = ExitCodeOf(status);
  } else if (done < 0 && errno == ECHILD) {
    ended_ = true;  // reaped elsewhere: the code is lost
  }
  return ended_;
}

u32 Process::Wait(u32 ms) {
  if (pid_ <= 0) return kWaitFailed;
  auto deadline = WaitDeadline(ms);
  // Polling comes before the deadline test, so a process that has already ended gives 0 however
  // short the wait.
  while (!Poll()) {
    if (std::chrono::steady_clock::now() >= deadline) return kWaitTimeout;
    std::this_thread::sleep_for(kWaitStep);
  }
  return 0;
}

bool Process::GetExitCode(u32* code) {
  if (!Poll()) return false;
  *code = exitCode_;
  return true;
}

bool StartProcess(std::u16string_view path, std::u16string_view commandLine, Process* process) {
  MappedPath mapped;
  u32 error = 0;
  if (!MapPath(path, &mapped, &error)) {
    SetLastError(error);
    return false;
  }
  std::string name = Utf16ToUtf8(path);
  struct stat st {};
  if (!mapped.exists || ::stat(mapped.host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    DebugPrintf("[process] %s did not start: no such file", name.c_str());
    SetLastError(kErrorFileNotFound);
    return false;
  }
  // Files copied onto the board carry no execute bit; the board runs any file it is told to.
  if (!(st.st_mode & S_IXUSR)) ::chmod(mapped.host.c_str(), st.st_mode | S_IXUSR);

  int spawnError = 0;
  // Passing the caller's own group makes the child join it, so a signal to the group reaches both.
  int pid = SpawnHostProcess(mapped.host, Utf16ToUtf8(commandLine), ChildEnvironment(), ::getpgrp(), &spawnError);
  if (pid < 0) {
    DebugPrintf("[process] %s did not start: %s", name.c_str(), std::strerror(spawnError));
    SetLastError(BoardErrorOfSpawn(spawnError));
    return false;
  }
  *process = Process();
  process->pid_ = pid;
  return true;
}

int SpawnHostProcess(const std::filesystem::path& program, const std::string& commandLine,
                     const std::vector<std::string>& environment, int processGroup, int* error) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  // A spawned child would otherwise inherit the calling thread's blocked signals and the ignored
  // ones.
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t defaults;
  sigfillset(&defaults);
  // SIGKILL and SIGSTOP cannot have their handling changed, so they are left out of the set.
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, processGroup);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string file = program.string();
  // posix_spawn takes pointers to mutable characters, so the argument and environment are copied;
  // the copies must outlive the call.
  std::string argument = commandLine;
  char* argv[] = {file.data(), argument.data(), nullptr};
  std::vector<char*> envp;
  std::vector<std::string> copy = environment;
  for (auto& entry : copy) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, file.c_str(), nullptr, &attributes, argv, envp.data());
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself rather than setting errno.
  if (rc != 0) {
    *error = rc;
    return -1;
  }
  return pid;
}

}  // namespace platform
