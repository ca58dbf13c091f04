#pragma once
// The host's configuration messages are packed forms of their owners' records: a table of
// fields says where each piece of a message goes in the record.
#include <span>

#include "platform/LittleEndian.h"
#include "platform/Types.h"

namespace hostlink {

// Below two bytes a message carries not even its index: rebuilding a record from such a
// message would wipe it from zeros, so the handlers refuse it before anything is read.
constexpr u8 kConfigLeastLength = 2;

// Bits [low, low + bits) of message byte `byte` (bits 16 or 32: that many bits, little-endian,
// from `byte` on), shifted down and stored little-endian in `width` record bytes at `offset`,
// so that a one-byte source clears its target's high bytes.
struct ConfigField {
  u8 byte;
  u8 low;
  u8 bits;
  u16 offset;
  u8 width;
};

constexpr ConfigField Flag(u8 byte, u8 bit, u16 offset) { return {byte, bit, 1, offset, 1}; }
constexpr ConfigField Bits(u8 byte, u8 low, u8 bits, u16 offset, u8 width = 1) {
  return {byte, low, bits, offset, width};
}
constexpr ConfigField Whole(u8 byte, u16 offset, u8 width = 1) { return {byte, 0, 8, offset, width}; }
constexpr ConfigField U16(u8 byte, u16 offset) { return {byte, 0, 16, offset, 2}; }
constexpr ConfigField U32(u8 byte, u16 offset) { return {byte, 0, 32, offset, 4}; }

inline u32 ReadField(const u8* message, const ConfigField& field) {
  if (field.bits == 16) return platform::LoadU16(message + field.byte);
  if (field.bits == 32) return platform::LoadU32(message + field.byte);
  return (message[field.byte] >> field.low) & ((1u << field.bits) - 1);
}

inline void DecodeFields(const u8* message, std::span<const ConfigField> fields, u8* record) {
  for (const ConfigField& field : fields) {
    const u32 value = ReadField(message, field);
    for (u8 i = 0; i < field.width; ++i) record[field.offset + i] = static_cast<u8>(value >> (8 * i));
  }
}

}  // namespace hostlink
