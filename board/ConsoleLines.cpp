/*
 * Collects raw bytes from Append and hands them out line by line through Take, whatever pieces
 * they arrived in. The static helpers split a finished line and touch no buffered state.
 */
#include "board/ConsoleLines.h"

namespace board {

namespace {

constexpr const char* kBlanks = " \t\v\f\r";

}  // namespace

void ConsoleLines::Append(const char* data, size_t size) { input_.append(data, size); }

ConsoleLines::Next ConsoleLines::Take(std::string* line) {
  for (;;) {
    const size_t end = input_.find('\n');
    // The refused line's remaining bytes go piece by piece until its newline appears; normal
    // reading then resumes after it.
    if (discarding_) {
      input_.erase(0, end == std::string::npos ? input_.size() : end + 1);
      if (end == std::string::npos) return Next::None;
      discarding_ = false;
      continue;
    }
    if (end == std::string::npos) {
      // 4096 bytes without a newline still wait for more; the 4097th brings the refusal.
      if (input_.size() <= kMaxLine) return Next::None;
      input_.clear();
      discarding_ = true;
      return Next::TooLong;
    }
    line->assign(input_, 0, end);
    input_.erase(0, end + 1);
    if (!line->empty() && line->back() == '\r') line->pop_back();
    // This line's newline has already arrived and been erased, so there is nothing left to
    // discard.
    if (line->size() > kMaxLine) return Next::TooLong;
    if (line->find_first_not_of(kBlanks) != std::string::npos) return Next::Line;
  }
}

std::vector<std::string> ConsoleLines::Words(const std::string& line) {
  std::vector<std::string> words;
  for (size_t at = line.find_first_not_of(kBlanks); at != std::string::npos; at = line.find_first_not_of(kBlanks, at)) {
    const size_t end = line.find_first_of(kBlanks, at);
    words.push_back(line.substr(at, end == std::string::npos ? std::string::npos : end - at));
    // At the line's end this is npos, and the next search then ends the loop.
    at = end;
  }
  return words;
}

std::string ConsoleLines::RestAfter(const std::string& line, size_t n) {
  size_t at = 0;
  // Each round skips blanks and then one word.
  for (size_t i = 0; i < n && at != std::string::npos; ++i) {
    at = line.find_first_not_of(kBlanks, at);
    if (at != std::string::npos) at = line.find_first_of(kBlanks, at);
  }
  if (at == std::string::npos) return {};
  const size_t begin = line.find_first_not_of(kBlanks, at);
  if (begin == std::string::npos) return {};
  const size_t end = line.find_last_not_of(kBlanks);
  return line.substr(begin, end - begin + 1);
}

}  // namespace board
