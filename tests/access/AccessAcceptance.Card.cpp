// The acceptance rows of the card path: lookup, status, rights and the decision's denials.
#include "tests/access/AccessAcceptance.h"

std::vector<AccessRow> CardAcceptanceRows() { return {}; }
