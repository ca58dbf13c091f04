#pragma once
// One console client's input cut into command lines. A line ends at '\n' (a '\r' before it
// is dropped); blank lines are skipped; a line over kMaxLine bytes is refused once, and
// everything up to its newline is dropped with it, so no tail of it runs as a command.
#include <cstddef>
#include <string>
#include <vector>

namespace board {

class ConsoleLines {
 public:
  static constexpr size_t kMaxLine = 4096;
  enum class Next { None, Line, TooLong };

  void Append(const char* data, size_t size);
  // The next line with at least one word, a refusal of an over-long one, or None when no
  // whole line is buffered yet.
  Next Take(std::string* line);
  // Bytes held back: an unfinished line and the lines not taken yet.
  size_t Buffered() const { return input_.size(); }

  // The console's words: split on spaces, tabs, vertical tabs, form feeds and '\r'.
  static std::vector<std::string> Words(const std::string& line);
  // What follows the first n words of line, with the same blanks trimmed (a host path may
  // hold spaces); empty when line has no more words.
  static std::string RestAfter(const std::string& line, size_t n);

 private:
  std::string input_;
  bool discarding_ = false;  // inside a line already refused as too long
};

}  // namespace board
