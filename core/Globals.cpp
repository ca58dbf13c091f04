// The process-wide static objects, in one translation unit so that they are made in this
// order: every thread object is counted, and every later object can rely on those above.
#include "core/Globals.h"

#include <new>

CThreadRegistry g_ThreadRegistry;

CMemoryPool g_MemoryPool;

CEventHandle* g_ModuleBusTxDone = new (std::nothrow) CEventHandle;

// g_DigitTexts, the constant digit strings of the web schedule pages, belong here, last.
