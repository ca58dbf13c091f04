#pragma once
// The registry keys and values the application reads and writes.

// The controller's key: the base image's version and the jumpers the boot loader read.
inline constexpr char16_t kControllerKey[] = u"\\SOFTWARE\\Halvion\\RZ500";
inline constexpr char16_t kImageVersionValue[] = u"ImageVersion";
inline constexpr char16_t kJumperJp2Value[] = u"JumperJP2";
inline constexpr char16_t kJumperJp3Value[] = u"JumperJP3";
// Exists from the start of a newer application until the next boot, so that the block is
// started at most once per boot.
inline constexpr char16_t kKickCountKey[] = u"\\SOFTWARE\\Halvion\\KickCount";
