#pragma once
// The program's string value: 16-bit wide text, with an 8-bit copy made on demand for files,
// protocols and 8-bit text functions. The 8-bit form is Latin-1 (byte 0xNN is U+00NN), so
// length + 1 bytes always hold it; a character above U+00FF becomes '?'.
// Find and Insert count positions from 1; Mid and ReverseFind from 0.
#include <memory>
#include <string>
#include <string_view>

#include "platform/Types.h"

class CStringEx {
 public:
  CStringEx() = default;
  CStringEx(const CStringEx& other);
  CStringEx(CStringEx&& other) noexcept;
  CStringEx(const char* text);  // 8-bit text, each byte widened; null gives the empty text
  CStringEx(const char16_t* text);  // null gives the empty text
  CStringEx(std::u16string_view text);
  CStringEx(std::u16string text);
  virtual ~CStringEx();

  static CStringEx FromInt(i32 value);

  // Both copy the text only: the target keeps its own 8-bit buffer.
  CStringEx& operator=(const CStringEx& other);
  CStringEx& operator=(CStringEx&& other) noexcept;

  i32 GetLength() const { return static_cast<i32>(text_.size()); }
  bool IsEmpty() const { return text_.empty(); }
  const char16_t* GetString() const { return text_.c_str(); }
  std::u16string_view View() const { return text_; }
  const std::u16string& Text() const { return text_; }

  // The 8-bit copy of the text, valid until the next GetAnsi or destruction. The buffer only
  // grows: after the text shrinks it is the same buffer, zero-filled, holding the shorter text.
  const char* GetAnsi();
  // Writes at most size - 1 bytes of the 8-bit form into buffer; clearFirst zero-fills all of
  // buffer first so the result is terminated. Returns the bytes written, or -1 when one of
  // them stands for a character that 8 bits cannot hold (written as '?').
  i32 CopyAnsi(char* buffer, i32 size, bool clearFirst) const;
  // Makes the 8-bit buffer at least size bytes and zero-fills all of it.
  char* AllocBuffer(i32 size);

  // Sets the length to n characters (a negative n counts as 0; new characters are U+0000)
  // and returns the writable characters.
  char16_t* GetBufferSetLength(i32 n);

  i32 Find(std::u16string_view text) const;  // 1-based, 0 when absent
  i32 ReverseFind(char16_t c) const;         // 0-based, -1 when absent
  CStringEx Mid(i32 first, i32 count) const;
  // The text with s put before the 1-based position p; p <= 0 counts as 1, p beyond the
  // end appends.
  CStringEx Insert(i32 p, const CStringEx& s) const;
  static CStringEx Concat(const CStringEx& a, const CStringEx& b);
  // The text with ASCII a-z upper-cased, for comparing names without regard to case.
  CStringEx TransformedCopy() const;

  friend bool operator==(const CStringEx& a, const CStringEx& b) { return a.text_ == b.text_; }

 private:
  std::u16string text_;
  std::unique_ptr<char[]> ansi_;
  i32 ansiSize_ = 0;
};
