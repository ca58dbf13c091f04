/*
 * Creates a throwaway board folder, makes the TestBoard built on it the process's current board,
 * and takes everything down again in the destructor. Messages and debug lines are gathered in
 * vectors under one mutex, because they may come from application threads while the test reads
 * them. Serial lines are pseudo-terminal pairs: the port gets the master, the test gets the far
 * end, and the board keeps both descriptors to close them. Teardown order matters: device models,
 * then serial lines, then the debug sink and current board, and last the folder.
 */
#include "tests/support/TestBoard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "board/BoardFolder.h"
#include "board/SerialLines.h"
#include "board/SimDevices.h"
#include "platform/Debug.h"
#include "platform/SerialPort.h"

namespace {

// A free function because the settings are needed for the base class, before any TestBoard member
// exists.
platform::BoardSettings MakeBoardFolder(const TestBoardOptions& options) {
  // mkdtemp replaces the six X's in place, so pattern holds the real folder name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "rz588-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  std::filesystem::path folder = pattern;
  for (const char* sub : {"vol/RamDisk", "vol/NandDisk", "vol/Windows", "flash", "state", "log", "dev"})
    std::filesystem::create_directories(folder / sub);
  // Opening the stream is what creates the file; it stays empty.
  std::ofstream(folder / "registry").flush();
  std::ofstream(folder / "board.conf") << "# test board\n";

  platform::BoardSettings settings;
  settings.folder = folder;
  settings.boot = 1;
  settings.resetCause = options.resetCause;
  settings.speed = options.speed;
  settings.tickStart = options.tickStart;
  settings.fault = options.fault;
  settings.inProcess = true;
  return settings;
}

// Gives the owner full access so that remove_all can empty folders a test left read-only. An
// entry's permissions are changed before increment steps into it, so a locked folder is opened up
// first. A failed change does not end the walk, since increment overwrites ec before the loop
// tests it.
void MakeWritable(const std::filesystem::path& folder) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
}

}  // namespace

TestBoard::TestBoard(TestBoardOptions options) : platform::Board(MakeBoardFolder(options)) {
  platform::SetCurrentBoard(this);
  platform::SetDebugSink(&TestBoard::OnDebugLine, this);
}

// The models registered for this board stop first: the MCU's worker reads this board's clock.
TestBoard::~TestBoard() {
  // A weak pointer observes the MCU model without keeping it alive. The strong reference in
  // devices ends with the if statement, so if the pointer has not expired after ReleaseFor, some
  // other owner still holds the model.
  std::weak_ptr<board::SimMcu> mcu;
  if (const auto devices = board::SimDevices::Current(); devices && devices->folder == Folder()) mcu = devices->mcu;
  board::SimDevices::ReleaseFor(Folder());
  for (auto& line : serialLines_) CloseSerialLine(line);
  if (!mcu.expired()) ADD_FAILURE() << "a handle still open keeps the MCU model running past its board";
  // The sink writes into this object's vectors, so it is detached before they are destroyed.
  platform::SetDebugSink(nullptr, nullptr);
  platform::SetCurrentBoard(nullptr);
  MakeWritable(Folder());
  std::error_code ec;
  std::filesystem::remove_all(Folder(), ec);
}

void TestBoard::Send(const std::string& message) {
  std::lock_guard lock(mutex_);
  messages_.push_back(message);
}

void TestBoard::Halt(const std::string& request) { throw platform::BoardHalted(request); }

std::vector<std::string> TestBoard::Messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<std::string> TestBoard::DebugLines() const {
  std::lock_guard lock(mutex_);
  return debugLines_;
}

bool TestBoard::HasDebugLine(const std::string& text) const {
  std::lock_guard lock(mutex_);
  for (const auto& line : debugLines_)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

void TestBoard::ClearRecords() {
  std::lock_guard lock(mutex_);
  messages_.clear();
  debugLines_.clear();
}

// The reason for a failure goes to the debug output; the caller gets just the bool.
bool TestBoard::SimulateBoot() {
  std::string error;
  bool ok = board::BoardFolder(Folder()).PrepareBoot(ResetCause(), {}, &error);
  if (!ok) platform::DebugPrintf("[board] boot: %s", error.c_str());
  return ok;
}

bool TestBoard::ArmFaults(const std::string& spec) { return Faults().Arm(spec, true); }

void TestBoard::WriteHostFile(const std::filesystem::path& relative, const std::string& bytes) const {
  std::filesystem::path path = Folder() / relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string TestBoard::ReadHostFile(const std::filesystem::path& relative) const {
  std::ifstream in(Folder() / relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int TestBoard::AddSerialLine(const std::string& name) {
  // Setting -1 also detaches the line the port had, before its descriptors are closed below.
  if (name.size() != 5 || name.back() != ':' || !platform::SetSerialLine(name, -1)) return -1;
  for (auto& line : serialLines_)
    if (line.name == name) CloseSerialLine(line);
  // Erasing does not close descriptors, so the loop above must have done it already.
  std::erase_if(serialLines_, [&](const SerialLineEnds& line) { return line.name == name; });
  board::SerialLine line;
  std::string error;
  if (!board::MakeSerialLine(name.substr(0, 4), &line, &error)) {
    ADD_FAILURE() << error;
    return -1;
  }
  ::fcntl(line.master, F_SETFD, FD_CLOEXEC);
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
  const int far = ::open(line.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (far < 0) {
    ADD_FAILURE() << "cannot open " << line.slave;
    ::close(line.master);
    return -1;
  }
  // From here the board owns both descriptors. The caller must not close far, or the later close
  // could hit an unrelated file that got the same number.
  serialLines_.push_back({name, line.master, far});
  platform::SetSerialLine(name, line.master);
  return far;
}

// Returns what has arrived so far on time-out, hang-up or read error, so the caller must check the
// size.
std::string TestBoard::ReadFarEnd(int far, size_t count, int timeoutMs) {
  std::string bytes;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (bytes.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{far, POLLIN, 0};
    // The cast drops fractions of a millisecond and the added one makes up for it: with 4.7 ms
    // left, count() is 4 and poll may wait 5.
    if (left.count() <= 0 || ::poll(&p, 1, int(left.count()) + 1) <= 0 || !(p.revents & POLLIN)) break;
    char buffer[512];
    // Never asks for more than is still missing, so surplus bytes stay in the line for the next
    // call. For count 600, a full first read takes 512 and the second asks for 88.
    ssize_t got = ::read(far, buffer, std::min(sizeof buffer, count - bytes.size()));
    if (got <= 0) break;
    bytes.append(buffer, size_t(got));
  }
  return bytes;
}

u32 TestBoard::FarEndRate(int far) {
  platform::LineSettings settings;
  return platform::ReadLineTermios(far, &settings) ? settings.baudRate : 0;
}

// The port lets go of the master before it is closed. Setting both ends to -1 makes a repeated
// call close nothing.
void TestBoard::CloseSerialLine(SerialLineEnds& line) {
  platform::SetSerialLine(line.name, -1);
  if (line.master >= 0) ::close(line.master);
  if (line.far >= 0) ::close(line.far);
  line.master = line.far = -1;
}

void TestBoard::OnDebugLine(void* context, std::string_view text) {
  auto* board = static_cast<TestBoard*>(context);
  std::lock_guard lock(board->mutex_);
  board->debugLines_.emplace_back(text);
}
