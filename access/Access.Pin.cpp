// PINs: the PIN of a waiting card, a PIN without a card, and the keypad's outcomes.
#include "access/Access.h"

void CAccess::OnPinEntered(u16 /*door*/, u32 /*pin*/) {}

void CAccess::OnKeypadMessage(u16 /*door*/, u16 /*code*/, u32 /*value*/) {}

bool CAccess::PinMatches(u32 /*entered*/, u32 /*stored*/, u8 /*digits*/, bool /*fiveKey*/) { return false; }

void CAccess::OnPinWithoutCard(u16 /*door*/, u32 /*pin*/) {}
