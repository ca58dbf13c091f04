/*
 * Builds recognisable event records and store-file bytes, and implements the recording side of a
 * fake controller. SequenceRecord is the common source: Records strings its output together, so a
 * test can tell from the bytes alone which record sits where. The fake's posted messages, notes
 * and registers share one mutex, and readers get copies.
 */
#include "tests/support/EventFixtures.h"

EventRecord SequenceRecord(u32 seq) {
  EventRecord record;
  // The shift grows by 3 per byte, so seq 9 gives 9, 1, 0, 0, 0, 0.
  for (u32 i = 0; i < 6; ++i) record.bytes[i] = u8(seq >> (i * 3));
  record.bytes[6] = 20;
  record.SetClass(EventClass::kInput);
  record.SetSource(u16(seq % 256));
  record.SetWord1(seq);
  record.SetWord2(~seq);
  // Sealing comes last, so it covers the fields set above.
  EventRecord::Seal(record.bytes);
  return record;
}

std::string RecordBytes(const EventRecord& record) {
  return std::string(reinterpret_cast<const char*>(record.bytes.data()), record.bytes.size());
}

bool FakeControllerFacts::PostControllerMessage(u16 code, u16 index, u32 a, u32 b) {
  std::lock_guard lock(mutex_);
  posted_.push_back({code, index, a, b});
  return true;
}

bool FakeControllerFacts::AccessMcuRegister(u8 reg, bool write, u8* value) {
  // Register numbers from 16 up and a null value are refused before anything is touched.
  if (!mcuReachable || reg >= registers_.size() || !value) return false;
  std::lock_guard lock(mutex_);
  if (write) {
    registers_[reg] = *value;
  } else {
    *value = registers_[reg];
  }
  return true;
}

std::vector<PostedMessage> FakeControllerFacts::Posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

std::vector<std::string> FakeControllerFacts::Notes() const {
  std::lock_guard lock(mutex_);
  return notes_;
}

std::string FakeControllerFacts::Marker() const {
  std::lock_guard lock(mutex_);
  return std::string(reinterpret_cast<const char*>(registers_.data()), 3);
}

void FakeControllerFacts::SetMarker(const std::string& text) {
  std::lock_guard lock(mutex_);
  // Short text is zero-filled: "AB" leaves register 2 at 0. Characters after the third are
  // ignored.
  for (size_t i = 0; i < 3; ++i) registers_[i] = i < text.size() ? u8(text[i]) : 0;
}

void FakeControllerFacts::Note(const std::string& text) {
  std::lock_guard lock(mutex_);
  notes_.push_back(text);
}

std::string StoreFiles::HeaderBytes(const CRamDiskBuffer::Header& header) {
  const auto bytes = header.Encode();
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string StoreFiles::Records(u32 first, u32 count) {
  std::string bytes;
  for (u32 i = 0; i < count; ++i) bytes += RecordBytes(SequenceRecord(first + i));
  return bytes;
}

std::string StoreFiles::Ring(u32 capacity) { return Records(0, capacity); }
