/*
 * Resets a settings record to its defaults in place. The eight kept bytes are saved, the whole
 * record is zeroed, the bytes are put back, and then the settings whose default is not zero are
 * filled in.
 */
#include "core/ControllerRecord.h"

#include <cstring>

namespace {

// Annunciation entries by output code: A, B, C, flag, seconds.
constexpr AnnunciationEntry kAnnunciationDefaults[ControllerRecord::kAnnunciations] = {
    {80, 15, 5, 1, 5},  {5, 15, 5, 1, 5},   {5, 15, 5, 1, 5},   {20, 15, 5, 1, 0},   {5, 15, 5, 1, 5},
    {5, 15, 5, 1, 10},  {80, 15, 5, 1, 5},  {5, 15, 5, 1, 5},   {5, 15, 5, 1, 5},    {80, 15, 5, 1, 5},
    {5, 15, 5, 1, 5},   {80, 15, 5, 1, 5},  {5, 15, 5, 1, 5},   {80, 15, 5, 1, 5},   {5, 15, 5, 1, 5},
    {5, 15, 5, 1, 5},   {5, 90, 5, 1, 5},   {10, 35, 5, 1, 5},  {10, 85, 5, 1, 5},   {10, 35, 5, 1, 5},
    {10, 35, 5, 1, 5},  {5, 90, 5, 1, 5},   {10, 35, 5, 1, 5},  {50, 45, 5, 1, 5},   {30, 15, 5, 1, 0},
    {5, 15, 5, 1, 5},   {5, 15, 5, 1, 5},   {5, 15, 5, 1, 5},   {50, 45, 5, 1, 5},   {50, 45, 5, 1, 5},
    {5, 5, 100, 4, 1},  {5, 15, 5, 1, 5},   {5, 15, 5, 1, 5},   {5, 15, 5, 1, 5},    {5, 15, 5, 1, 5},
    {5, 15, 5, 1, 5},   {5, 15, 5, 1, 5},   {10, 10, 250, 2, 1}, {10, 10, 250, 3, 1}, {80, 15, 5, 1, 5},
};

}  // namespace

void SetControllerRecordDefaults(ControllerRecord* record) {
  u8 kept[ControllerRecord::kKeptBytes];
  const auto* bytes = reinterpret_cast<const u8*>(record);
  // Copied out first because the assignment below clears the whole record. The range covers
  // inputCount and keptWithInputCount, 2 + 6 bytes, hence the copy by offset.
  std::memcpy(kept, bytes + ControllerRecord::kKeptFirst, sizeof kept);
  *record = ControllerRecord{};
  std::memcpy(reinterpret_cast<u8*>(record) + ControllerRecord::kKeptFirst, kept, sizeof kept);

  record->keypadLockoutMinutes = 5;
  record->wrongPinMemorySeconds = 30;
  record->SystemPINlength = 5;
  record->pinWaitSeconds = 15;
  record->interKeySeconds = 8;
  record->duressKey = '*';
  record->clearKey = '#';
  // 40 entries of 5 bytes fill offsets 11 to 210, right up to hostSetting211.
  std::memcpy(record->annunciation, kAnnunciationDefaults, sizeof kAnnunciationDefaults);
  record->decisionMode = 1;
  record->hostOfflineDelay = 20;
  // 1152 hundreds stand for 115200 baud.
  record->ModulesLoopSpeed = 1152;
  record->secondCardWait = 30;
  record->acFailureSchedule = 1;  // reported always
  record->tamperSchedule = 0;     // reported never
  record->VitalLedMode = 1;
  record->StatusLedsMode = 1;
}
