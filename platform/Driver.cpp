/*
 * Keeps two maps under one mutex: registered devices by folded name and open handles by id. Open
 * finds a device, asks its model and issues an id, by which IoControl and Close find the model
 * again. An open handle shares ownership of its model, so replacing or removing a name leaves
 * earlier handles on the old one.
 */
#include "platform/Driver.h"

#include <map>
#include <mutex>
#include <string>

#include "platform/Errors.h"
#include "platform/Volumes.h"

namespace platform::Driver {

namespace {

// Register and Open both build their key here, so spellings that fold alike meet in one entry.
std::u16string FoldName(std::u16string_view name) {
  std::u16string folded;
  for (char16_t c : name) folded += FoldNameChar(c);
  return folded;
}

class Table {
 public:
  void Register(std::u16string_view name, std::shared_ptr<Model> model) {
    std::lock_guard lock(mutex_);
    if (model)
      devices_[FoldName(name)] = std::move(model);
    else
      devices_.erase(FoldName(name));
  }

  Handle Open(std::u16string_view name) {
    std::lock_guard lock(mutex_);
    auto device = devices_.find(FoldName(name));
    if (device == devices_.end()) return Refuse(kErrorFileNotFound);
    // A model's Open, Close and HandleClosed run with mutex_ held. It is not recursive, so they
    // must not call back into the table.
    if (u32 error = device->second->Open()) return Refuse(error);
    // Ids wrap after 2^32 - 2 opens; one still open is skipped, never handed out twice.
    for (;;) {
      Handle id = next_++;
      // Id 0xFFFFFFFE is followed by 1, so neither kInvalidHandle nor 0 is issued.
      if (next_ == kInvalidHandle) next_ = 1;
      if (open_.emplace(id, device->second).second) return id;
    }
  }

  std::shared_ptr<Model> Find(Handle handle) {
    std::lock_guard lock(mutex_);
    auto it = open_.find(handle);
    return it == open_.end() ? nullptr : it->second;
  }

  bool Close(Handle handle) {
    std::lock_guard lock(mutex_);
    auto it = open_.find(handle);
    if (it == open_.end()) return false;
    it->second->Close();
    it->second->HandleClosed(handle);
    // Erased last, since this entry may hold the last reference to an unregistered model.
    open_.erase(it);
    return true;
  }

 private:
  static Handle Refuse(u32 error) {
    SetLastError(error);
    return kInvalidHandle;
  }

  std::mutex mutex_;
  std::map<std::u16string, std::shared_ptr<Model>> devices_;
  std::map<Handle, std::shared_ptr<Model>> open_;
  Handle next_ = 1;
};

// Never destroyed: threads may still close their handles while the process ends.
Table& TheTable() {
  static Table* table = new Table;
  return *table;
}

}  // namespace

Handle Open(std::u16string_view name, FileAccess /*access*/, u32 /*share*/, FileOpen /*disposition*/) {
  return TheTable().Open(name);
}

bool IoControl(Handle handle, u32 code, const void* in, u32 inSize, void* out, u32 outSize, u32* returned) {
  u32 ignored = 0;
  if (!returned) returned = &ignored;
  *returned = 0;
  // The device stays alive for this call even when another thread closes the handle.
  std::shared_ptr<Model> model = TheTable().Find(handle);
  // Runs outside the table's mutex, so a slow control call does not hold up other handles, but it
  // can overlap a Close of the same one.
  u32 error = model ? model->IoControlOn(handle, code, in, inSize, out, outSize, returned) : u32(kErrorInvalidHandle);
  if (error == kErrorNone) return true;
  SetLastError(error);
  return false;
}

bool Close(Handle handle) {
  if (TheTable().Close(handle)) return true;
  SetLastError(kErrorInvalidHandle);
  return false;
}

void Register(std::u16string_view name, std::shared_ptr<Model> model) {
  TheTable().Register(name, std::move(model));
}

}  // namespace platform::Driver
