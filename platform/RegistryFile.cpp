// The registry file is UTF-8 text, one item a line (a `\r` before the `\n` is ignored):
//
//   [HKLM\SOFTWARE\Halvion\RZ500]                 a key, by its full path under HKLM
//   [HKLM\SOFTWARE\Halvion\KickCount] volatile    a key that the next boot drops
//   "Name" = sz:"text"                            type 1: the text's UTF-16 and one NUL
//   "Name" = dword:0x0000001e                     type 4: 1 to 8 hex digits, 4 bytes
//   "Name" = binary:00ff10                        type 3: two hex digits a byte (none: empty)
//   "Name" = multi_sz:"one","two"                 type 7: each text and a NUL, then a NUL;
//                                                 nothing after `:` is the empty list (one NUL)
//   "Name" = raw(2):41004200                      any other type (decimal), or data that does
//                                                 not have the form of its type (an sz without
//                                                 its NUL, a dword of 3 bytes ...)
//
// A value line belongs to the key line above it. Spaces and tabs may stand at the ends of a
// line and around `=` and `,`. Blank lines and lines starting with `#` are ignored and not kept
// when the file is rewritten. Key names are plain UTF-8 between `[HKLM\` and `]` (they hold no
// control character, see NormalizeKeyPath). Quoted texts (value names, strings) are UTF-8 with
// three escapes: `\\` a backslash, `\"` a quote, `\uXXXX` one UTF-16 unit (four hex digits,
// either case). The writer uses `\uXXXX` for U+0000..U+001F, U+007F..U+009F and unpaired
// surrogates, so every value survives the file exactly. Any other escape, a raw control
// character, invalid UTF-8 or text left over makes the line unreadable: it is skipped with one
// debug line, and a value line under an unreadable key line is skipped with it.
#include "platform/RegistryFile.h"

#include <charconv>
#include <cstdio>

#include "platform/Debug.h"
#include "platform/Registry.h"
#include "platform/Text.h"

namespace platform {

namespace {

constexpr std::string_view kKeyPrefix = "[HKLM\\";
// Holds the closing bracket too, so removing it leaves just the prefix and the path.
constexpr std::string_view kVolatileSuffix = "] volatile";
// Limits one name between backslashes, not the whole path, and counts UTF-16 units.
constexpr size_t kMaxKeyNameLength = 255;
constexpr int kNoKey = -1;
constexpr int kUnreadableKey = -2;

// Folds ASCII and Latin-1 letters to upper case, so 0xE9 becomes 0xC9. 0xF7 is the division sign,
// not a letter, and 0xFF has its capital outside Latin-1, so both stay. Letters beyond Latin-1
// match only exactly.
char16_t FoldCase(char16_t c) {
  if (c >= u'a' && c <= u'z') return char16_t(c - 0x20);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return char16_t(c - 0x20);  // Latin-1 letters
  return c;
}

bool IsControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }
bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// ---- bytes and UTF-16 units (little-endian, as the board stores them) ----

std::vector<u8> UnitsToBytes(std::u16string_view units) {
  std::vector<u8> bytes;
  bytes.reserve(units.size() * 2);
  for (char16_t u : units) {
    // Split by hand, so the order is low byte first whatever the host's own order.
    bytes.push_back(u8(u & 0xFF));
    bytes.push_back(u8(u >> 8));
  }
  return bytes;
}

// False for an odd number of bytes.
bool BytesToUnits(const std::vector<u8>& bytes, std::u16string* units) {
  if (bytes.size() % 2) return false;
  units->clear();
  for (size_t i = 0; i < bytes.size(); i += 2) *units += char16_t(bytes[i] | (bytes[i + 1] << 8));
  return true;
}

// The texts of canonical multi_sz data: each non-empty text and a NUL, then a NUL.
bool SplitMultiSz(const std::vector<u8>& data, std::vector<std::u16string>* texts) {
  std::u16string units;
  if (!BytesToUnits(data, &units) || units.empty() || units.back() != 0) return false;
  // Drops the list's final NUL, leaving texts that each end in their own: "one", NUL, "two", NUL.
  // A lone NUL leaves nothing here and gives the empty list.
  units.pop_back();
  texts->clear();
  size_t start = 0;
  while (start < units.size()) {
    size_t end = units.find(char16_t(0), start);
    // An unterminated or empty text has no form in the quoted list, so the caller writes such data
    // as raw.
    if (end == std::u16string::npos || end == start) return false;
    texts->push_back(units.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

// The inverse of SplitMultiSz; no texts give a single NUL, two bytes.
std::vector<u8> JoinMultiSz(const std::vector<std::u16string>& texts) {
  std::u16string units;
  for (const auto& text : texts) units += text + char16_t(0);
  units += char16_t(0);
  return UnitsToBytes(units);
}

// ---- writing ----

// Units as UTF-8; with escape, in the quoted form of the file.
std::string EncodeText(std::u16string_view units, bool escape) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    char16_t u = units[i];
    // Pairs are tested first, so the surrogate escape below meets only unpaired halves. The i++
    // passes the high half's index and, with the loop's own step, skips the low half.
    if (IsHighSurrogate(u) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
      out += Utf16ToUtf8(units.substr(i++, 2));
    } else if (escape && (IsControl(u) || IsHighSurrogate(u) || IsLowSurrogate(u))) {
      char hex[8];
      // Six characters and the terminating NUL, which fit the eight bytes.
      std::snprintf(hex, sizeof hex, "\\u%04X", unsigned(u));
      out += hex;
    } else if (escape && (u == u'\\' || u == u'"')) {
      out += '\\';
      out += char(u);
    } else {
      // Without escape an unpaired surrogate would also come here; key paths have none, as
      // NormalizeKeyPath refuses them.
      out += Utf16ToUtf8(units.substr(i, 1));
    }
  }
  return out;
}

std::string Quoted(std::u16string_view units) { return "\"" + EncodeText(units, true) + "\""; }

std::string Hex(const std::vector<u8>& data) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (u8 b : data) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

// Picks the readable form only when reading it back gives the same bytes; otherwise the type
// number and plain hex are written. Type 1 data of three bytes, for example, becomes raw(1) with
// six hex digits.
std::string FormatData(u32 type, const std::vector<u8>& data) {
  std::u16string units;
  std::vector<std::u16string> texts;
  if (type == kRegSz && BytesToUnits(data, &units) && !units.empty() && units.back() == 0) {
    units.pop_back();
    return "sz:" + Quoted(units);
  }
  if (type == kRegDword && data.size() == 4) {
    char text[16];
    // The last byte is widened to u32 before its shift because 0x80 or more would reach the sign
    // bit of an int. Bytes 1e 00 00 00 print as 0x0000001e.
    std::snprintf(text, sizeof text, "0x%08x",
                  unsigned(data[0] | data[1] << 8 | data[2] << 16 | u32(data[3]) << 24));
    return std::string("dword:") + text;
  }
  if (type == kRegBinary) return "binary:" + Hex(data);
  // Joining the texts again and comparing confirms that the list form loses nothing.
  if (type == kRegMultiSz && SplitMultiSz(data, &texts) && JoinMultiSz(texts) == data) {
    std::string out = "multi_sz:";
    for (size_t i = 0; i < texts.size(); ++i) out += (i ? "," : "") + Quoted(texts[i]);
    return out;
  }
  return "raw(" + std::to_string(type) + "):" + Hex(data);
}

// ---- reading ----

// A line being read; every Read... returns false with error set.
struct Cursor {
  std::string_view text;
  size_t pos = 0;
  // Holds only the pointer, so reasons must outlive the cursor, as string literals do. Null means
  // no failure so far.
  const char* error = nullptr;

  bool AtEnd() const { return pos >= text.size(); }
  // The NUL returned at the end matches none of the characters the readers look for, so Expect
  // needs no end test of its own.
  char Peek() const { return AtEnd() ? '\0' : text[pos]; }
  void SkipBlanks() {
    while (!AtEnd() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  }
  bool Fail(const char* why) {
    error = why;
    return false;
  }
  bool Expect(char c, const char* why) {
    if (Peek() != c) return Fail(why);
    ++pos;
    return true;
  }
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One code point of strict UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool ReadUtf8(Cursor& in, char32_t* c) {
  // Reads text[pos] without a test, so the caller must not be at the end.
  unsigned char lead = u8(in.text[in.pos]);
  // The number of bytes after the lead. C0 and C1 could only begin overlong forms and F5 upward
  // would pass U+10FFFF, so they are refused here along with stray continuation bytes.
  int extra = lead < 0x80                    ? 0
              : lead >= 0xC2 && lead <= 0xDF ? 1
              : lead >= 0xE0 && lead <= 0xEF ? 2
              : lead >= 0xF0 && lead <= 0xF4 ? 3
                                             : -1;
  if (extra < 0 || in.pos + size_t(extra) >= in.text.size()) return in.Fail("invalid UTF-8");
  // The mask keeps the lead's payload: 0x1F, 0x0F or 0x07 for one, two or three further bytes. C3
  // A9 gives 3, then 3 << 6 | 0x29, which is U+00E9.
  char32_t value = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) {
    unsigned char next = u8(in.text[in.pos + size_t(i)]);
    if ((next & 0xC0) != 0x80) return in.Fail("invalid UTF-8");
    value = value << 6 | (next & 0x3F);
  }
  // The smallest value that needs each length. E0 80 80 decodes to 0, below 0x800, and is refused
  // as overlong.
  static const char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
  if (value < minimum[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return in.Fail("invalid UTF-8");
  // The position moves only on success, past the whole sequence.
  in.pos += size_t(extra) + 1;
  *c = value;
  return true;
}

void AppendUnits(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += char16_t(c);
  } else {
    // U+1F600 less 0x10000 is 0xF600; its upper bits give 0xD83D and its low ten bits 0xDE00.
    out += char16_t(0xD800 + ((c - 0x10000) >> 10));
    out += char16_t(0xDC00 + ((c - 0x10000) & 0x3FF));
  }
}

// Reads from the opening quote through the closing one and leaves the cursor just after it. On
// failure *out may hold part of the text.
bool ReadQuoted(Cursor& in, std::u16string* out) {
  if (!in.Expect('"', "a quoted text expected")) return false;
  out->clear();
  for (;;) {
    if (in.AtEnd()) return in.Fail("quoted text not closed");
    char c = in.text[in.pos];
    if (c == '"') {
      ++in.pos;
      return true;
    }
    if (c == '\\') {
      // A backslash that ends the line gives NUL here and fails below as an unknown escape.
      char kind = in.pos + 1 < in.text.size() ? in.text[in.pos + 1] : '\0';
      in.pos += 2;
      if (kind == '\\' || kind == '"') {
        *out += char16_t(kind);
        continue;
      }
      // Checks that four characters remain, so the digit loop can index without an end test.
      if (kind != 'u' || in.pos + 4 > in.text.size()) return in.Fail("unknown escape");
      unsigned unit = 0;
      for (int i = 0; i < 4; ++i) {
        int digit = HexDigit(in.text[in.pos++]);
        if (digit < 0) return in.Fail("unknown escape");
        // One UTF-16 unit, not a code point: an unpaired surrogate is accepted here, which is how
        // such values survive being written and read.
        unit = unit << 4 | unsigned(digit);
      }
      *out += char16_t(unit);
      continue;
    }
    if (u8(c) < 0x20 || c == 0x7F) return in.Fail("control character in a quoted text");
    char32_t cp = 0;
    if (!ReadUtf8(in, &cp)) return false;
    AppendUnits(*out, cp);
  }
}

// Stops without error at the first character that is not a hex digit and leaves it to the caller.
// No digits at all give empty data.
bool ReadHexBytes(Cursor& in, std::vector<u8>* data) {
  data->clear();
  while (!in.AtEnd() && HexDigit(in.Peek()) >= 0) {
    if (in.pos + 1 >= in.text.size() || HexDigit(in.text[in.pos + 1]) < 0)
      return in.Fail("odd number of hex digits");
    data->push_back(u8(HexDigit(in.text[in.pos]) << 4 | HexDigit(in.text[in.pos + 1])));
    in.pos += 2;
  }
  return true;
}

// Reads the type word and the data after it. Text left after the value is not an error here; Parse
// checks for it once this returns.
bool ReadData(Cursor& in, u32* type, std::vector<u8>* data) {
  size_t start = in.pos;
  while (!in.AtEnd() && ((in.Peek() >= 'a' && in.Peek() <= 'z') || in.Peek() == '_')) ++in.pos;
  std::string_view word = in.text.substr(start, in.pos - start);
  if (word == "sz") {
    std::u16string text;
    if (!in.Expect(':', "':' expected") || !ReadQuoted(in, &text)) return false;
    *type = kRegSz;
    *data = UnitsToBytes(text + char16_t(0));
    return true;
  }
  if (word == "dword") {
    if (!in.Expect(':', "':' expected") || !in.Expect('0', "0x expected") ||
        !in.Expect('x', "0x expected"))
      return false;
    u32 value = 0;
    auto [end, ec] =
        std::from_chars(in.text.data() + in.pos, in.text.data() + in.text.size(), value, 16);
    size_t digits = size_t(end - (in.text.data() + in.pos));
    // from_chars refuses missing digits and values over 32 bits, but accepts leading zeros without
    // limit; the count refuses nine digits such as 000000001.
    if (ec != std::errc() || digits > 8) return in.Fail("bad dword");
    in.pos += digits;
    *type = kRegDword;
    *data = {u8(value), u8(value >> 8), u8(value >> 16), u8(value >> 24)};
    return true;
  }
  if (word == "binary") {
    *type = kRegBinary;
    return in.Expect(':', "':' expected") && ReadHexBytes(in, data);
  }
  if (word == "multi_sz") {
    if (!in.Expect(':', "':' expected")) return false;
    std::vector<std::u16string> texts;
    // Nothing after the colon skips the loop and gives the empty list.
    in.SkipBlanks();
    while (!in.AtEnd()) {
      std::u16string text;
      if (!ReadQuoted(in, &text)) return false;
      // The NUL separates texts in the stored data, so an empty text or one holding a NUL would be
      // read back as a different list.
      if (text.empty() || text.find(char16_t(0)) != std::u16string::npos)
        return in.Fail("empty text or NUL in a multi_sz list");
      texts.push_back(std::move(text));
      in.SkipBlanks();
      if (in.Peek() != ',') break;
      ++in.pos;
      in.SkipBlanks();
      // A comma promises another text, so one at the end of the line is an error.
      if (in.AtEnd()) return in.Fail("text expected after ','");
    }
    *type = kRegMultiSz;
    *data = JoinMultiSz(texts);
    return true;
  }
  if (word == "raw") {
    if (!in.Expect('(', "'(' expected")) return false;
    // Decimal, unlike the hex of dword; parsing stops at the closing parenthesis. Any type number
    // is taken, including those with a readable form, since FormatData writes misfit data of those
    // types this way.
    auto [end, ec] =
        std::from_chars(in.text.data() + in.pos, in.text.data() + in.text.size(), *type);
    if (ec != std::errc() || end == in.text.data() + in.pos) return in.Fail("bad type number");
    in.pos = size_t(end - in.text.data());
    return in.Expect(')', "')' expected") && in.Expect(':', "':' expected") &&
           ReadHexBytes(in, data);
  }
  return in.Fail("unknown value type");
}

std::string_view TrimBlanks(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

}  // namespace

// Reads line by line, and a bad line costs only itself, or its values too when it is a key line.
// It never fails as a whole: empty text gives an empty registry.
RegistryFile RegistryFile::Parse(std::string_view text) {
  RegistryFile file;
  // An index rather than a pointer, because later key lines make keys_ grow and may move its
  // records.
  int current = kNoKey;
  size_t lineNumber = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack its newline; the rest of the text is then consumed, which ends the
    // loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = TrimBlanks(line);
    if (line.empty() || line.front() == '#') continue;

    const char* error = nullptr;
    if (line.front() == '[') {
      current = file.ParseKeyLine(line, &error);
      // Without this marker the values below a bad key line would be added to the key before it.
      if (current < 0) current = kUnreadableKey;
    } else if (line.front() == '"') {
      Cursor in{line};
      RegistryValue value;
      if (!ReadQuoted(in, &value.name)) {
        error = in.error;
      } else {
        in.SkipBlanks();
        if (in.Expect('=', "'=' expected")) {
          in.SkipBlanks();
          // A failure inside ReadData has already set in.error, so the leftover test runs only
          // after a success.
          if (ReadData(in, &value.type, &value.data) && !in.AtEnd())
            in.Fail("text after the value");
        }
        error = in.error;
      }
      // The order of these tests matters: the first two catch both negative values of current, so
      // it is a valid index when keys_ is read. For a name given twice, also in another case, the
      // first value stays.
      if (!error && current == kNoKey) error = "value before any key";
      if (!error && current == kUnreadableKey) error = "value of an unreadable key";
      if (!error && FindValue(file.keys_[size_t(current)], value.name)) error = "value given twice";
      if (!error) file.keys_[size_t(current)].values.push_back(std::move(value));
    } else {
      error = "neither a key nor a value";
    }
    if (error)
      DebugPrintf("Registry: line %zu skipped (%s), left out when the registry is next written: %.80s",
                  lineNumber, error, std::string(line).c_str());
  }
  // Done after the last line because a key may stand in the file before its parents.
  file.AddParentsAndInheritVolatile();
  return file;
}

// Writes keys and values in the order they are held, with a blank line between keys. Parse reads
// the result back to the same content; comments and skipped lines were never kept, so they are
// gone.
std::string RegistryFile::Format() const {
  std::string out;
  for (const auto& key : keys_) {
    if (!out.empty()) out += '\n';
    // Key paths go out unescaped because ParseKeyLine reads them as plain UTF-8 and knows no
    // escapes.
    out += std::string(kKeyPrefix) + EncodeText(key.path, false) +
           (key.isVolatile ? "] volatile\n" : "]\n");
    for (const auto& value : key.values)
      out += Quoted(value.name) + " = " + FormatData(value.type, value.data) + "\n";
  }
  return out;
}

// Expects the stored form, without a leading backslash. The pointer is good only until a key is
// added or dropped, since keys_ may then move its records.
RegistryKeyRecord* RegistryFile::FindKey(std::u16string_view path) {
  for (auto& key : keys_)
    if (SameName(key.path, path)) return &key;
  return nullptr;
}

// Walks the path from the top and creates what is missing: for A\B\C it looks up A, then A\B, then
// A\B\C. A new key is volatile when its parent is; isVolatile itself counts only for the last one.
// A key that exists keeps its flag and the case of its name. The path must be normalized.
RegistryKeyRecord& RegistryFile::AddKey(std::u16string_view path, bool isVolatile) {
  bool parentVolatile = false;
  size_t end = 0;
  for (;;) {
    end = path.find(u'\\', end);
    bool last = end == std::u16string_view::npos;
    // At the last name end is npos, so the prefix is the whole path.
    std::u16string_view prefix = path.substr(0, end);
    RegistryKeyRecord* key = FindKey(prefix);
    if (!key) {
      keys_.push_back({std::u16string(prefix), parentVolatile || (last && isVolatile), {}});
      key = &keys_.back();
    }
    if (last) return *key;
    parentVolatile = key->isVolatile;
    ++end;
  }
}

// Leaves no key without its parent, because everything under a volatile key is volatile too. The
// result tells the caller whether the file needs writing.
bool RegistryFile::DropVolatileKeys() {
  size_t before = keys_.size();
  std::erase_if(keys_, [](const RegistryKeyRecord& key) { return key.isVolatile; });
  return keys_.size() != before;
}

// The pointer goes stale when a value is added to or erased from the key.
RegistryValue* RegistryFile::FindValue(RegistryKeyRecord& key, std::u16string_view name) {
  for (auto& value : key.values)
    if (SameName(value.name, name)) return &value;
  return nullptr;
}

// Replaces type and data together; a value already there keeps its place and the case of its name.
void RegistryFile::SetValue(RegistryKeyRecord& key, std::u16string_view name, u32 type,
                            std::vector<u8> data) {
  RegistryValue* value = FindValue(key, name);
  if (!value) {
    key.values.push_back({std::u16string(name), type, {}});
    value = &key.values.back();
  }
  value->type = type;
  value->data = std::move(data);
}

bool RegistryFile::SameName(std::u16string_view a, std::u16string_view b) {
  // Folding maps one unit to one unit, so names of different length cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

bool RegistryFile::NormalizeKeyPath(std::u16string_view path, std::u16string* normalized) {
  if (!path.empty() && path.front() == u'\\') path.remove_prefix(1);
  if (!path.empty() && path.back() == u'\\') path.remove_suffix(1);
  if (path.empty()) return false;
  size_t length = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    char16_t c = path[i];
    if (c == u'\\') {
      if (length == 0) return false;
      length = 0;
      continue;
    }
    // Control characters would break the line form of the file, and unpaired surrogates have no
    // UTF-8 form.
    if (IsControl(c) || IsLowSurrogate(c)) return false;
    if (IsHighSurrogate(c)) {
      if (i + 1 >= path.size() || !IsLowSurrogate(path[i + 1])) return false;
      // Steps over the low half and counts it, so a pair takes two of the 255 units.
      ++i;
      ++length;
    }
    if (++length > kMaxKeyNameLength) return false;
  }
  // Catches a path that still ends in a backslash after the trimming.
  if (length == 0) return false;
  // Assigned last, so a refused path leaves *normalized as it was.
  normalized->assign(path);
  return true;
}

// Returns the key's index in keys_, or -1 with the reason in *error.
int RegistryFile::ParseKeyLine(std::string_view line, const char** error) {
  // Both endings are matched from the end of the line, so a name may itself contain a closing
  // bracket.
  bool isVolatile = line.ends_with(kVolatileSuffix);
  if (isVolatile) {
    line.remove_suffix(kVolatileSuffix.size());
  } else if (line.ends_with(']')) {
    line.remove_suffix(1);
  } else {
    *error = "key line without ']'";
    return -1;
  }
  if (!line.starts_with(kKeyPrefix)) {
    *error = "key not under HKLM";
    return -1;
  }
  line.remove_prefix(kKeyPrefix.size());
  Cursor in{line};
  std::u16string path;
  while (!in.AtEnd()) {
    char32_t c = 0;
    if (!ReadUtf8(in, &c)) {
      *error = in.error;
      return -1;
    }
    AppendUnits(path, c);
  }
  std::u16string normalized;
  // A shorter result means a backslash was trimmed at an end; the lenient spelling allowed to
  // callers is not accepted in the file.
  if (!NormalizeKeyPath(path, &normalized) || normalized.size() != path.size()) {
    *error = "bad key name";
    return -1;
  }
  RegistryKeyRecord* key = FindKey(normalized);
  if (key) {
    // A key line given twice continues the same key, which is volatile if either line says so.
    key->isVolatile = key->isVolatile || isVolatile;
  } else {
    keys_.push_back({std::move(normalized), isVolatile, {}});
    key = &keys_.back();
  }
  return int(key - keys_.data());
}

void RegistryFile::AddParentsAndInheritVolatile() {
  // The size is read anew each round because AddKey appends. Added parents are visited too, which
  // does no harm as theirs exist by then.
  for (size_t i = 0; i < keys_.size(); ++i) {
    std::u16string path = keys_[i].path;  // AddKey may move keys_
    size_t slash = path.rfind(u'\\');
    if (slash != std::u16string::npos) AddKey(std::u16string_view(path).substr(0, slash), false);
  }
  // Needs the loop above to have run: every ancestor now exists, so FindKey cannot return null.
  // All ancestors are checked from the top, so the result does not depend on the order of the
  // keys: with A volatile, A\B\C becomes volatile even when it is visited before A\B.
  for (auto& key : keys_) {
    for (size_t slash = key.path.find(u'\\'); slash != std::u16string::npos && !key.isVolatile;
         slash = key.path.find(u'\\', slash + 1))
      key.isVolatile = FindKey(std::u16string_view(key.path).substr(0, slash))->isVolatile;
  }
}

}  // namespace platform
