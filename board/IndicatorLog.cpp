/*
 * Parses the indicator's requests and keeps the last pattern, the last value and a bounded
 * history. Apply checks the whole request before it changes a member.
 */
#include "board/IndicatorLog.h"

#include <sstream>

namespace board {

namespace {

constexpr size_t kMaxWords = 32;

bool IsHexWord(const std::string& word) {
  return word.size() == 8 && word.find_first_not_of("0123456789ABCDEFabcdef") == std::string::npos;
}

bool IsDecimal(const std::string& word) {
  // At most ten digits keep stoull in range; 9999999999 still passes the length test and falls to
  // the last one.
  return !word.empty() && word.size() <= 10 && word.find_first_not_of("0123456789") == std::string::npos &&
         std::stoull(word) <= 0xFFFFFFFFull;
}

}  // namespace

bool IndicatorLog::Apply(const std::string& rest, u32 boot) {
  std::istringstream in(rest);
  std::string kind;
  in >> kind;
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  std::string text;
  if (kind == "pattern" && !words.empty() && words.size() <= kMaxWords) {
    for (const auto& word : words) {
      if (!IsHexWord(word)) return false;
      text += (text.empty() ? "" : " ") + word;
    }
    // Set only after each word has passed, so a bad last word leaves the old pattern.
    pattern_ = text;
  } else if (kind == "value" && words.size() == 1 && IsDecimal(words[0])) {
    text = words[0];
    value_ = text;
  } else {
    return false;
  }
  history_.push_back("boot " + std::to_string(boot) + " " + kind + " " + text);
  if (history_.size() > kHistory) history_.pop_front();
  return true;
}

}  // namespace board
