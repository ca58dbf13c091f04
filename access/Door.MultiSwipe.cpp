// A card swiped two or three times in a row at the door, and the actions that follow.
#include "access/Door.h"

void CDoor::OnMultiSwipeWindowEnd() {}
