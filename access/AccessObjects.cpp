#include "access/AccessObjects.h"

namespace AccessObjects {
CObjectSlot<CCards> cards;
}  // namespace AccessObjects
