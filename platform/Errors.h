#pragma once
// The board's error numbers, as the application sees them through GetLastError.
#include "platform/Types.h"

namespace platform {

enum Error : u32 {
  kErrorNone = 0,
  kErrorFileNotFound = 2,
  kErrorPathNotFound = 3,
  kErrorAccessDenied = 5,
  kErrorInvalidHandle = 6,
  kErrorNoMoreFiles = 18,
  kErrorGenFailure = 31,
  kErrorSharingViolation = 32,
  kErrorNotSupported = 50,
  kErrorFileExists = 80,
  kErrorInvalidParameter = 87,
  kErrorDiskFull = 112,
  kErrorInsufficientBuffer = 122,
  kErrorInvalidName = 123,
  kErrorDirNotEmpty = 145,
  kErrorAlreadyExists = 183,
  kErrorMoreData = 234,
  kErrorTimeout = 1460,
};

// Per thread, like the board's own last-error value.
u32 GetLastError();
void SetLastError(u32 error);

}  // namespace platform
