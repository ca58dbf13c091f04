/*
 * Loads the signature block; the seal is checked only after a successful read.
 */
#include "core/SignatureBlock.h"

#include "core/FlashAccess.h"

bool LoadSignatureBlock(u8 (&block)[kSignatureSize]) {
  return CFlashAccess::ReadSignature(block, kSignatureSize) == 0 && IsSignatureSealed(block);
}
