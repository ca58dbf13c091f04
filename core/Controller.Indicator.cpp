// CController: the status indicator patterns: words for the indicator client, bit 31 set
// for on and the low bits the milliseconds; the pattern repeats.
#include <array>

#include "core/Controller.h"

namespace {

// Turns a status number into a blink pattern for the indicator. ShowStatus sends the fixed
// patterns straight to the device, while counted flashes go through ShowLongFlashes or
// ShowShortFlashes to ShowFlashes, which builds the words. A number without a case leaves the
// present pattern running, and without a device nothing happens.
constexpr u32 kOn = 0x80000000;
constexpr u32 kMaxWords = 32;
constexpr u32 kFlashesLeadOff = 1500;
constexpr u32 kLongFlashOn = 990;
constexpr u32 kLongFlashGap = 110;
constexpr u32 kShortFlashOn = 50;
constexpr u32 kShortFlashGap = 250;

void ShowFlashes(IIndicatorDevice* indicator, u32 on, u32 gap, u32 count) {
  // Each flash takes two words, so 16 flashes fill the array exactly.
  if (!indicator || count == 0 || 2 * count > kMaxWords) return;
  std::array<u32, kMaxWords> words{};
  u32 used = 0;
  // The long dark word comes first and separates the groups as the pattern repeats: two long
  // flashes give 1500 off, 990 on, 110 off, 990 on.
  words[used++] = kFlashesLeadOff;
  words[used++] = kOn | on;
  for (u32 i = 1; i < count; ++i) {
    words[used++] = gap;
    words[used++] = kOn | on;
  }
  indicator->SetPattern(std::span<const u32>(words.data(), used));
}

}  // namespace

void CController::ShowStatus(u32 n) {
  IIndicatorDevice* indicator = indicator_.get();
  if (!indicator) return;
  auto pair = [&](u32 first, u32 second) {
    const u32 words[] = {first, second};
    indicator->SetPattern(words);
  };
  switch (n) {
    case 0:
      return pair(kOn | 500, 0);
    case 1:
      return pair(110, kOn | 990);
    case 2:
    case 3:
    case 4:
      return ShowLongFlashes(n);
    case 5:
      return pair(kOn | 50, 950);
    case 6:
    case 7:
    case 8:
      // Numbers 6, 7 and 8 become 2, 3 and 4 short flashes.
      return ShowShortFlashes(n - 4);
    case 9:
      return pair(250, kOn | 50);
    case 10:
      return pair(100, kOn | 100);
    case 11:
      return pair(50, kOn | 50);
    case 12:
      return pair(kOn | 250, 1750);
    case 13:
      return ShowLongFlashes(1);
    case 14: {
      // A single word without the on bit keeps the indicator dark.
      const u32 off[] = {100};
      indicator->SetPattern(off);
      return;
    }
    default:
      return;
  }
}

void CController::ShowLongFlashes(u32 count) { ShowFlashes(indicator_.get(), kLongFlashOn, kLongFlashGap, count); }

void CController::ShowShortFlashes(u32 count) { ShowFlashes(indicator_.get(), kShortFlashOn, kShortFlashGap, count); }
