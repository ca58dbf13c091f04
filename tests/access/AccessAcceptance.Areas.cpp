// The acceptance rows of passback and full areas.
#include "tests/access/AccessAcceptance.h"

std::vector<AccessRow> AreasAcceptanceRows() { return {}; }
