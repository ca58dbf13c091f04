/*
 * Driver calls arrive at a Model through Open, Close and IoControl and leave their traces in it,
 * while the test reads or steers the same Model through the outer class. The one mutex inside the
 * Model guards both sides, so a test can change the status or fetch the calls while another thread
 * uses the device. The constructor registers the Model under the name and the destructor registers
 * null there.
 */
#include "tests/support/RecordingDevice.h"

#include "platform/Errors.h"
#include "platform/LittleEndian.h"
#include "platform/Time.h"

class RecordingDevice::Model : public platform::Driver::Model {
 public:
  u32 Open() override {
    std::lock_guard lock(mutex);
    // Refusal is tested before sharing, so a refused open reports not-found even while the device
    // is already held.
    if (refuseOpen) return platform::kErrorFileNotFound;
    if (open) return platform::kErrorSharingViolation;
    open = true;
    return 0;
  }
  void Close() override {
    std::lock_guard lock(mutex);
    open = false;
  }
  u32 IoControl(u32 code, const void* in, u32 inSize, void* out, u32 outSize, u32* returned) override {
    std::lock_guard lock(mutex);
    const u8* bytes = static_cast<const u8*>(in);
    // The call is recorded before failCalls is tested, so failed calls appear in the record too. A
    // null input is stored as an empty vector, whatever inSize says.
    calls.push_back(Call{code, bytes ? std::vector<u8>(bytes, bytes + inSize) : std::vector<u8>{},
                         platform::TickCount()});
    if (failCalls) return platform::kErrorNotSupported;
    // With no output, or one shorter than four bytes, the call still succeeds but *returned keeps
    // the caller's value.
    if (out && outSize >= 4) {
      platform::StoreU32(out, status);
      *returned = 4;
    }
    return 0;
  }

  mutable std::mutex mutex;
  std::vector<Call> calls;
  u32 status = 0;
  bool refuseOpen = false;
  bool failCalls = false;
  bool open = false;
};

u32 RecordingDevice::Call::U32() const { return input.size() >= 4 ? platform::LoadU32(input.data()) : 0; }

RecordingDevice::RecordingDevice(std::u16string name) : name_(std::move(name)), model_(std::make_shared<Model>()) {
  platform::Driver::Register(name_, model_);
}

RecordingDevice::~RecordingDevice() { platform::Driver::Register(name_, nullptr); }

std::vector<RecordingDevice::Call> RecordingDevice::Calls() const {
  std::lock_guard lock(model_->mutex);
  return model_->calls;
}

std::vector<std::string> RecordingDevice::Summary() const {
  std::vector<std::string> lines;
  // Calls() hands back a copy, so the mutex is not held while the text is built.
  for (const Call& call : Calls()) {
    std::string line = std::to_string(call.code);
    if (call.input.size() >= 4) line += " " + std::to_string(call.U32());
    lines.push_back(line);
  }
  return lines;
}

void RecordingDevice::Clear() {
  std::lock_guard lock(model_->mutex);
  model_->calls.clear();
}

void RecordingDevice::SetStatus(u32 status) {
  std::lock_guard lock(model_->mutex);
  model_->status = status;
}

void RecordingDevice::SetRefuseOpen(bool refuse) {
  std::lock_guard lock(model_->mutex);
  model_->refuseOpen = refuse;
}

void RecordingDevice::SetFailCalls(bool fail) {
  std::lock_guard lock(model_->mutex);
  model_->failCalls = fail;
}

bool RecordingDevice::IsOpen() const {
  std::lock_guard lock(model_->mutex);
  return model_->open;
}
