#pragma once
// The process-wide objects made by static initialisation, before the entry point runs.
// The application ends with _exit while its threads may still use them, so none of them
// relies on its destructor running.
#include "core/EventHandle.h"
#include "core/MemoryPool.h"
#include "core/StringEx.h"
#include "core/ThreadRegistry.h"

// Set by the module bus's transmit-empty callback; null when it could not be made.
extern CEventHandle* g_ModuleBusTxDone;

// The constant digit texts of the web schedule pages, "0" to "6", and "7" apart.
extern const CStringEx g_DigitTexts[7];
extern const CStringEx g_DigitSeven;
