#pragma once
// The application's entry routine, called by the process entry at every boot.
#include "platform/Types.h"

// Acknowledges the launch (the launch number is the command line) and idles; the
// controller's start-up will grow here.
int WinMain(void* instance, void* previousInstance, const char16_t* commandLine, int show);
