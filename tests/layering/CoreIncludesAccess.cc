// Compiled as a source of core/: an access/ header is above it and must not be found.
#include "access/AccessParts.h"
