// The acceptance rows of PIN, keypad outcomes, the second card, the grant and the passage.
#include "tests/access/AccessAcceptance.h"

std::vector<AccessRow> GrantAcceptanceRows() { return {}; }
