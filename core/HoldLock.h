#pragma once
// Core and the folders above it name the one lock guard without its namespace.
#include "platform/HoldLock.h"

using platform::HoldLock;
