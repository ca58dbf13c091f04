/*
 * Reads a file of key = value lines, answers typed look-ups and writes the lines back with
 * comments kept. Load collects problems in the object it returns, which may then hold no lines.
 * Look-ups and Set work on the first line with a key, and a number or flag that cannot be read
 * yields the caller's fallback.
 */
#include "platform/BoardConf.h"

#include <charconv>
#include <fstream>

#include "platform/HostFile.h"

namespace platform {

namespace {

// A carriage return is cut at the end only, for files with CRLF line ends. The result points into
// the argument's text.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

BoardConf BoardConf::Load(const std::filesystem::path& file) {
  BoardConf conf;
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (!std::filesystem::exists(status)) {
    conf.problems_.push_back(file.filename().string() + " is missing");
    return conf;
  }
  if (!std::filesystem::is_regular_file(status)) {
    conf.problems_.push_back(file.filename().string() + " is not a file");
    return conf;
  }
  std::ifstream in(file);
  std::string text;
  size_t number = 0;
  bool settings = false;
  while (std::getline(in, text)) {
    ++number;
    Line line{text, {}, {}};
    std::string_view body = Trim(text);
    // The first = splits the line: a = b=c gives key a and value b=c. An empty value is accepted,
    // an empty key is not.
    size_t eq = body.find('=');
    if (!body.empty() && body.front() != '#' && eq != std::string_view::npos && !Trim(body.substr(0, eq)).empty()) {
      line.key = std::string(Trim(body.substr(0, eq)));
      line.value = std::string(Trim(body.substr(eq + 1)));
      settings = true;
    } else if (!body.empty() && body.front() != '#') {
      conf.problems_.push_back(file.filename().string() + " line " + std::to_string(number) +
                               " is not key = value: ignored");
    }
    // Comments and refused lines are kept too, with an empty key, so that Save can write them back
    // in place.
    conf.lines_.push_back(std::move(line));
  }
  if (in.bad()) conf.problems_.push_back(file.filename().string() + " cannot be read");
  else if (!settings) conf.problems_.push_back(file.filename().string() + " holds no settings");
  return conf;
}

bool BoardConf::Save(const std::filesystem::path& file) const {
  std::string text;
  for (const auto& line : lines_) text += (line.key.empty() ? line.text : line.key + " = " + line.value) + "\n";
  return ReplaceHostFile(file, text) == 0;
}

bool BoardConf::Has(std::string_view key) const {
  for (const auto& line : lines_)
    if (line.key == key) return true;
  return false;
}

std::string BoardConf::Get(std::string_view key, std::string_view fallback) const {
  for (const auto& line : lines_)
    if (line.key == key) return line.value;
  return std::string(fallback);
}

// 0x1F gives 31. The whole text must be digits of its base, so 12ab, -1, a bare 0x or a number
// beyond 64 bits gives the fallback.
u64 BoardConf::GetNumber(std::string_view key, u64 fallback) const {
  if (!Has(key)) return fallback;
  std::string value = Get(key);
  std::string_view digits = value;
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    digits.remove_prefix(2);
    base = 16;
  }
  u64 number = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number, base);
  if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty()) return fallback;
  return number;
}

bool BoardConf::GetFlag(std::string_view key, bool fallback) const {
  // A missing key reads as an empty string, which matches neither list; the comparison is
  // case-sensitive.
  std::string value = Get(key);
  for (const char* yes : {"1", "yes", "true", "on"})
    if (value == yes) return true;
  for (const char* no : {"0", "no", "false", "off"})
    if (value == no) return false;
  return fallback;
}

void BoardConf::Set(std::string_view key, std::string_view value) {
  for (auto& line : lines_) {
    if (line.key == key) {
      line.value = std::string(value);
      return;
    }
  }
  lines_.push_back(Line{{}, std::string(key), std::string(value)});
}

}  // namespace platform
