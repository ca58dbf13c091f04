/*
 * Wraps a std::u16string with 8-bit conversions, searching and editing. Narrow input is taken as
 * Latin-1, one byte to a character, and narrow output has '?' for characters above 0xFF. GetAnsi
 * returns a buffer that the object owns, and a later GetAnsi or AllocBuffer clears or replaces it.
 * Mid, Insert, Concat and TransformedCopy leave their sources unchanged and return new strings.
 * Find and Insert count positions from 1, Mid and ReverseFind from 0.
 */
#include "core/StringEx.h"

#include <cstring>

namespace {

char ToLatin1(char16_t c) { return c <= 0xFF ? static_cast<char>(c) : '?'; }

// Cuts with the bounds of the original string class: a negative count gives nothing, a
// count at or beyond the length the whole text.
std::u16string_view Left(std::u16string_view text, i64 count) {
  if (count <= 0) return {};
  return text.substr(0, static_cast<size_t>(count));
}

std::u16string_view Right(std::u16string_view text, i64 count) {
  if (count <= 0) return {};
  if (static_cast<u64>(count) >= text.size()) return text;
  return text.substr(text.size() - static_cast<size_t>(count));
}

}  // namespace

// Only the text is copied; the ANSI buffer stays with the object that made it.
CStringEx::CStringEx(const CStringEx& other) : text_(other.text_) {}

CStringEx::CStringEx(CStringEx&& other) noexcept : text_(std::move(other.text_)) {}

CStringEx::CStringEx(const char* text) {
  if (!text) return;
  size_t length = std::strlen(text);
  text_.resize(length);
  // Without the unsigned cast a signed char above 0x7F would be sign-extended: 0xE9 must become
  // 0x00E9, not 0xFFE9.
  for (size_t i = 0; i < length; ++i) text_[i] = static_cast<unsigned char>(text[i]);
}

CStringEx::CStringEx(const char16_t* text) {
  if (text) text_ = text;
}

CStringEx::CStringEx(std::u16string_view text) : text_(text) {}

CStringEx::CStringEx(std::u16string text) : text_(std::move(text)) {}

CStringEx::~CStringEx() = default;

CStringEx CStringEx::FromInt(i32 value) { return CStringEx(std::to_string(value).c_str()); }

CStringEx& CStringEx::operator=(const CStringEx& other) {
  if (this != &other) text_ = other.text_;
  return *this;
}

CStringEx& CStringEx::operator=(CStringEx&& other) noexcept {
  if (this != &other) text_ = std::move(other.text_);
  return *this;
}

const char* CStringEx::GetAnsi() {
  AllocBuffer(GetLength() + 1);
  // The zero fill terminates it.
  for (size_t i = 0; i < text_.size(); ++i) ansi_[i] = ToLatin1(text_[i]);
  return ansi_.get();
}

i32 CStringEx::CopyAnsi(char* buffer, i32 size, bool clearFirst) const {
  if (!buffer || size < 1) return 0;
  if (clearFirst) std::memset(buffer, 0, static_cast<size_t>(size));
  i32 count = GetLength() < size - 1 ? GetLength() : size - 1;
  bool lost = false;
  for (i32 i = 0; i < count; ++i) {
    char16_t c = text_[static_cast<size_t>(i)];
    lost = lost || c > 0xFF;
    buffer[i] = ToLatin1(c);
  }
  // A result of -1 means that at least one copied character became '?'; the buffer is filled all
  // the same. Characters cut off by the size are not examined.
  return lost ? -1 : count;
}

char* CStringEx::AllocBuffer(i32 size) {
  if (size > ansiSize_) {
    ansi_ = std::make_unique<char[]>(static_cast<size_t>(size));
    ansiSize_ = size;
  }
  // The whole buffer is cleared, not just size bytes, because it never shrinks and may hold a
  // longer earlier text.
  if (ansi_) std::memset(ansi_.get(), 0, static_cast<size_t>(ansiSize_));
  return ansi_.get();
}

char16_t* CStringEx::GetBufferSetLength(i32 n) {
  text_.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return text_.data();
}

i32 CStringEx::Find(std::u16string_view text) const {
  size_t at = text_.find(text);
  // A match at the very start gives 1, which leaves 0 free for not found.
  return at == std::u16string::npos ? 0 : static_cast<i32>(at) + 1;
}

i32 CStringEx::ReverseFind(char16_t c) const {
  size_t at = text_.rfind(c);
  return at == std::u16string::npos ? -1 : static_cast<i32>(at);
}

CStringEx CStringEx::Mid(i32 first, i32 count) const {
  size_t from = first < 0 ? 0 : static_cast<size_t>(first);
  if (count <= 0 || from >= text_.size()) return CStringEx();
  return CStringEx(std::u16string_view(text_).substr(from, static_cast<size_t>(count)));
}

CStringEx CStringEx::Insert(i32 p, const CStringEx& s) const {
  // 64-bit so that p - 1 and length + 1 - p cannot overflow for extreme positions.
  i64 position = p;
  // With "abcd" and p = 3, Left keeps 2 characters and Right takes 4 + 1 - 3 = 2, giving "ab" + s
  // + "cd". A p of 1 or less puts s in front, and one past the end appends it.
  std::u16string result(Left(text_, position - 1));
  result += s.text_;
  result += Right(text_, static_cast<i64>(text_.size()) + 1 - position);
  return CStringEx(std::move(result));
}

CStringEx CStringEx::Concat(const CStringEx& a, const CStringEx& b) { return CStringEx(a.text_ + b.text_); }

// Raises only a to z; accented and other letters stay as they are.
CStringEx CStringEx::TransformedCopy() const {
  std::u16string result = text_;
  for (char16_t& c : result)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return CStringEx(std::move(result));
}
