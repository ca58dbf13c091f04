#pragma once
// Every access of the program to the board's flash and to the board support package's own
// services: the flash blocks, the flash's ECC-4 status and format, the notices to the board,
// the reboot, the SPI flash of the first boot loader and the application block file. It
// keeps nothing between calls.
//
// Results: 0 success; the last error when the kernel or driver call failed; kFailed for a
// failure the program finds itself (a file or folder missing, a short read, a header that
// does not fit its data). A failed operation changes nothing.
#include "platform/Types.h"

class CFlashAccess {
 public:
  static constexpr u32 kFailed = 32767;

  // Writes of the flash blocks take the block and the bytes at data. A block with a header
  // (boot loaders, OS images, application area) is 512 bytes plus the u32 at its offset 8,
  // which must lie within size, or nothing is written (kFailed).
  static u32 WriteSignature(const void* data, u32 size);  // the first 1,024 bytes
  static u32 WriteEBoot(const void* data, u32 size);
  static u32 WriteOsImage(const void* data, u32 size);
  static u32 WriteIpBloc(const void* data, u32 size);
  static u32 WriteIpProduct(const void* data, u32 size);  // the boot loader's network block
  static u32 WriteUBoot(const void* data, u32 size);
  static u32 WriteLinuxImage(const void* data, u32 size);
  static u32 WriteAppArea(const void* data, u32 size);

  // Reads into buffers of at least the block's size (else 122).
  static u32 ReadSignature(void* buffer, u32 size);      // 1,024 bytes
  static u32 ReadIpBloc(void* buffer, u32 size);         // 131,072 bytes
  static u32 ReadIpProduct(void* buffer, u32 size);      // 65,536 bytes
  static u32 ReadEBoot(void* buffer, u32 size);          // 0x40200 bytes
  static u32 ReadAppAreaHeader(void* buffer, u32 size);  // 512 bytes
  // The OS image's whole length from its header ("MAST" or "KDAC", else kFailed and
  // *length untouched).
  static u32 GetOsImageSize(u32* length);
  static u32 ReadOsImage(void* buffer, u32 length);

  // False also when the status cannot be read.
  static bool IsEcc4Supported();
  static bool IsEcc4Formatted();
  // A board revision that needs application version 2.0.5 or later.
  static bool IsNewBoardRevision();
  // Both format steps; the second runs only after the first succeeded.
  static u32 FormatEcc4();
  // Tells the board that \RamDisk\ and \NandDisk\ exist.
  static u32 NotifyDisksReady();

  // The SPI flash "SPF1:" from offset 0; kFailed without a buffer, the open's error when
  // the device cannot be opened.
  static u32 ReadFirstBoot(void* buffer, u32 length);
  static u32 WriteFirstBoot(const void* buffer, u32 length);

  // The first length bytes of \NandDisk\App\Bloc.BIN; kFailed unless exactly that many.
  static u32 ReadBlocFile(void* buffer, u32 length);
  // Replaces \NandDisk\App\Bloc.BIN with the block's whole length (its u32 at offset 8, at
  // most size) in one step and leaves it read-only. On failure the old block stays.
  static u32 WriteBlocFile(const void* data, u32 size);

 private:
  static u32 WriteBlock(u32 tag, u32 secondTag, const void* data, u32 size);
  static u32 WriteHeaderedBlock(u32 tag, const void* data, u32 size);
  static bool FlashStatusBit(u32 bit);
  static u32 FirstBoot(u32 code, const void* in, u32 inSize, void* out, u32 outSize);
};

// The notice to the board after a NAND failure.
u32 HalNandFailure();
// Reboots the board; returns only when the request was refused.
u32 HalReboot();
