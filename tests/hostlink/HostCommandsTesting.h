#pragma once
// What the host command tests share: host card messages, cards stored directly, and a missing object for the
// length of a scope.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "access/AccessObjects.h"
#include "access/CardRecords.h"
#include "access/Cards.h"
#include "core/Controller.h"
#include "core/ObjectSlot.h"
#include "platform/LittleEndian.h"
#include "platform/Types.h"

namespace HostCommandsTesting {

// Message 26 with a host card record of recordBytes bytes (flags 0, level 1, the area, PIN 0, the number, the
// rest 0); L = recordBytes + 3.
inline std::vector<u8> CardMessage(u8 door, u8 flags, u64 number, u8 area, u32 recordBytes = 76) {
  std::vector<u8> record(76, 0);
  record[HostCard::kLevel] = 1;
  record[HostCard::kArea] = area;
  platform::StoreU32(&record[HostCard::kNumber], u32(number));
  platform::StoreU32(&record[HostCard::kNumber + 4], u32(number >> 32));
  record.resize(recordBytes);
  std::vector<u8> message{26, u8(recordBytes + 3), door, flags};
  message.insert(message.end(), record.begin(), record.end());
  return message;
}

// Work lock held: count cards numbered first, first + 1, ... stored in the area.
inline void StoreCards(u64 first, u32 count, u8 area) {
  ASSERT_NE(Cards(), nullptr);
  for (u32 i = 0; i < count; ++i) {
    CardRecord record{};
    record.number = first + i;
    ASSERT_EQ(Cards()->Store(record, area, false, false), 1);
  }
}

// "card N area A flags F" or "no card N"; work lock held.
inline std::string CardText(u64 number) {
  CardEntry* entry = nullptr;
  if (!Cards() || !Cards()->Find(u32(number), u32(number >> 32), &entry)) return "no card " + std::to_string(number);
  return "card " + std::to_string(number) + " area " + std::to_string(entry->area) + " flags " +
         std::to_string(entry->record->flags);
}

// Empties an object's slot while it lives, as if the program had not made the object.
class AbsentObject {
 public:
  template <class T>
  explicit AbsentObject(CObjectSlot<T>& slot) {
    T* object = slot.Get();
    slot.Leave(object);
    restore_ = [&slot, object] { slot.Enter(object); };
  }
  template <class T, std::size_t N>
  AbsentObject(CObjectSlots<T, N>& slots, int n) {
    T* object = slots.Get(n);
    slots.Leave(n, object);
    restore_ = [&slots, n, object] { slots.Enter(n, object); };
  }
  ~AbsentObject() { restore_(); }
  AbsentObject(const AbsentObject&) = delete;
  AbsentObject& operator=(const AbsentObject&) = delete;

 private:
  std::function<void()> restore_;
};

}  // namespace HostCommandsTesting
