// The process-wide static objects, in one translation unit so that they are made in this
// order: every thread object is counted, and every later object can rely on those above.
#include "core/Globals.h"

#include <new>

CThreadRegistry g_ThreadRegistry;

CMemoryPool g_MemoryPool;

CEventHandle* g_ModuleBusTxDone = new (std::nothrow) CEventHandle;

// The digit texts of the web schedule pages: "0" to "6", and "7" apart.
const CStringEx g_DigitTexts[7] = {u"0", u"1", u"2", u"3", u"4", u"5", u"6"};
const CStringEx g_DigitSeven = u"7";
