#pragma once
// The board's own facts in DIR/board.conf: `key = value` lines, `#` comments. Keys this
// program does not know are kept, so later versions can add their own.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Types.h"

namespace platform {

class BoardConf {
 public:
  // A missing or unreadable file gives an empty configuration.
  static BoardConf Load(const std::filesystem::path& file);
  // What Load could not take, one text each: the file itself (missing, no file, no
  // settings) or a line that is neither a comment nor `key = value`. Empty for a good file.
  const std::vector<std::string>& Problems() const { return problems_; }
  bool Save(const std::filesystem::path& file) const;  // atomically

  bool Has(std::string_view key) const;
  std::string Get(std::string_view key, std::string_view fallback = {}) const;
  // Decimal or 0x-prefixed hexadecimal; fallback when missing or not a number.
  u64 GetNumber(std::string_view key, u64 fallback) const;
  // 1, yes, true or on; 0, no, false or off; fallback when missing or anything else.
  bool GetFlag(std::string_view key, bool fallback) const;
  // Replaces the value in place, or appends the key.
  void Set(std::string_view key, std::string_view value);

 private:
  struct Line {
    std::string text;  // the line as read, for comments and blank lines
    std::string key;   // empty for comments and blank lines
    std::string value;
  };
  std::vector<Line> lines_;
  std::vector<std::string> problems_;
};

}  // namespace platform
