#pragma once
// The access objects that the program owns, by their concrete classes, for callers in
// access/ and the folders above it; null while absent.
#include "core/ObjectSlot.h"

class CCards;

namespace AccessObjects {
extern CObjectSlot<CCards> cards;
}  // namespace AccessObjects

inline CCards* Cards() { return AccessObjects::cards.Get(); }
