/*
 * Maps non-zero ids to events in one locked table. An entry holds its own Event, so the event
 * lives until its id is unregistered, even if the caller drops it.
 */
#include "platform/EventIds.h"

#include <map>
#include <mutex>

namespace platform {

namespace {

struct IdTable {
  std::mutex mutex;
  std::map<u32, Event> events;
  u32 next = 1;
};

// Never destroyed: drivers may signal while the process ends.
IdTable& Table() {
  static IdTable* table = new IdTable;
  return *table;
}

}  // namespace

u32 RegisterEventId(const Event& event) {
  if (!event.IsValid()) return 0;
  IdTable& table = Table();
  std::lock_guard lock(table.mutex);
  for (;;) {
    u32 id = table.next++;
    if (table.next == 0) table.next = 1;
    if (id != 0 && table.events.emplace(id, event).second) return id;
  }
}

void UnregisterEventId(u32 id) {
  IdTable& table = Table();
  std::lock_guard lock(table.mutex);
  table.events.erase(id);
}

bool SignalEventId(u32 id) {
  Event event;
  {
    IdTable& table = Table();
    std::lock_guard lock(table.mutex);
    auto it = table.events.find(id);
    if (it == table.events.end()) return false;
    // Taken out so that Set runs without the table's lock; an unregister after this point does not
    // stop the signal.
    event = it->second;
  }
  return event.Set();
}

}  // namespace platform
