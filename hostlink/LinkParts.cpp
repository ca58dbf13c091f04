#include "hostlink/LinkParts.h"

// None of them is part of the program yet: their factories stay empty.
void RegisterLinkParts(ControllerParts&) {}
