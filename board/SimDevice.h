#pragma once
// The common part of the board's device models: exclusive or shared opens, the knobs that
// fail the next opens or one control code, and one lock per model. A derived model serves
// its codes in Serve, called with the lock held.
#include <mutex>
#include <set>

#include "platform/Driver.h"
#include "platform/Types.h"

namespace board {

class SimDevice : public platform::Driver::Model {
 public:
  explicit SimDevice(bool exclusive) : exclusive_(exclusive) {}

  u32 IoControl(u32 code, const void* in, u32 inSize, void* out, u32 outSize, u32* returned) final;
  u32 Open() final;
  void Close() final;

  void FailNextOpens(u32 count);
  void FailCode(u32 code, bool fail);
  u32 OpensToFail() const;
  std::set<u32> FailingCodes() const;

 protected:
  virtual u32 Serve(u32 code, const void* in, u32 inSize, void* out, u32 outSize, u32* returned) = 0;
  // After Serve returned result, with the lock released: a model's observers may read it.
  virtual void Served(u32 /*code*/, const void* /*in*/, u32 /*inSize*/, u32 /*result*/) {}
  mutable std::recursive_mutex mutex_;

 private:
  bool exclusive_;
  u32 openCount_ = 0;
  u32 failOpens_ = 0;
  std::set<u32> failCodes_;
};

}  // namespace board
