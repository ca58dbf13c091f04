#pragma once
// The keypad of one reader port: it builds the PIN from the keys the reader sends, hands it
// to the access decision, counts wrong PINs up to a lock-out, times the entry and recognises
// the clear, duress, arm and postpone keys and the port's keypad commands.
// Controller-owned: entered on the controller thread or under its work lock.
#include "core/parts/AccessParts.h"
#include "platform/Types.h"

class CCardReader;
class CDoor;

class CKeypad : public IKeypad {
 public:
  // The lowest nibble of the accumulator at this value: the entry timed out.
  static constexpr u8 kTimedOutMark = 15;
  static constexpr u16 kSwallowSeconds = 2;

  explicit CKeypad(CCardReader* reader);
  ~CKeypad() override;
  CKeypad(const CKeypad&) = delete;
  CKeypad& operator=(const CKeypad&) = delete;

  void OnKey(u8 ch) override;
  void OnSecond() override;

  void StartPinWait();
  void StartKeypadWait();
  void CancelWaits();
  void Reset();

  // Called by the access decision for each wrong PIN.
  void CountWrongPin();
  void ResetWrongPins();
  bool IsLockedOut() const { return lockedOut_ != 0; }

  // The other digit of a five-key keypad's key ('1' gives '2', ..., '9' gives '0'; the
  // values 1 to 9 the same way); 0 for a key without one.
  static u8 MapPairedKey(u8 ch);

  u16 EntryTimer() const { return entryTimer_; }
  u32 WrongPinTimer() const { return wrongPinTimer_; }
  u8 WrongPinCount() const { return wrongPins_; }
  u8 DigitCount() const { return digits_; }

 private:
  CDoor* Door() const;
  u16 DoorIndex() const;
  void ClearEntry();
  // The clear key, the first digit of an entry, or a non-digit key while at most one digit
  // is in.
  void OnSpecialKey(u8 ch, u8 alt, bool clear);
  void Post(u16 code, u32 a = 0, u32 b = 0) const;

  CCardReader* reader_;
  u16 entryTimer_ = 0;
  // Seconds; wide enough for the longest lock-out the record can hold (65,535 minutes).
  u32 wrongPinTimer_ = 0;
  u64 accumulator_ = 0;
  u8 digits_ = 0;
  u8 wrongPins_ = 0;
  u8 lockedOut_ = 0;
};
