/*
 * Turns two registry values into a bit mask. A value that cannot be read counts as not fitted; JP2
 * at 0 and JP3 at 1 give 0x20.
 */
#include "core/Jumpers.h"

#include "core/RegistryKeys.h"
#include "platform/Registry.h"

u32 FittedJumpers() {
  platform::RegistryKey key;
  if (platform::RegistryOpenKey(kControllerKey, &key) != 0) return 0;
  u32 fitted = 0;
  u32 value = 1;
  if (key.QueryDword(kJumperJp2Value, &value) == 0 && value == 0) fitted |= kJumperJp2Fitted;
  value = 1;
  if (key.QueryDword(kJumperJp3Value, &value) == 0 && value == 0) fitted |= kJumperJp3Fitted;
  return fitted;
}
