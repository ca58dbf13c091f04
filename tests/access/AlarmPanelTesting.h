#pragma once
// The door rig with a recording integration object in place of the harness's fake: every
// panel notice with its kind and parameter, and for kinds 6 and 7 the two words of the block
// the parameter points to, read during the call as a plug-in would.
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "core/ControllerParts.h"
#include "core/parts/LinkParts.h"
#include "tests/access/DoorRig.h"

namespace alarmpaneltest {

struct Notice {
  u32 kind;
  u32 parameter;  // the number; for a block, its first word
  u32 second;     // a block's second word, else 0
  bool operator==(const Notice&) const = default;
};

class NoticeLog {
 public:
  void Add(const Notice& notice) {
    std::lock_guard lock(mutex_);
    notices_.push_back(notice);
  }
  std::vector<Notice> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(notices_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<Notice> notices_;
};

// Forwards to the harness's fake too, which the harness waits for at start-up.
class RecordingIntegration : public IIntegration {
 public:
  RecordingIntegration(IIntegration* inner, std::shared_ptr<NoticeLog> log) : inner_(inner), log_(std::move(log)) {}
  void NotifyPanels(u32 id, u32 kind, std::uintptr_t parameter) override {
    Notice notice{kind, u32(parameter), 0};
    if (kind == 6 || kind == 7) {
      u32 words[2];
      std::memcpy(words, reinterpret_cast<const void*>(parameter), sizeof(words));
      notice = {kind, words[0], words[1]};
    }
    if (id == 0) log_->Add(notice);
    if (inner_) inner_->NotifyPanels(id, kind, parameter);
  }

 private:
  std::unique_ptr<IIntegration> inner_;
  std::shared_ptr<NoticeLog> log_;
};

// The controller made again with the recording object, or with none at all.
class PanelRig : public DoorRig {
 public:
  explicit PanelRig(bool integration = true) {
    std::function<IIntegration*()> fake = g_ControllerParts.integration;
    g_ControllerParts.integration = [fake, integration, log = log_]() -> IIntegration* {
      IIntegration* inner = fake ? fake() : nullptr;
      if (!integration) {
        delete inner;
        return nullptr;
      }
      return new RecordingIntegration(inner, log);
    };
    Io().Rebuild();
    Forget();
  }
  std::vector<Notice> Notices() {
    Io().Harness().AwaitIdle();
    return log_->Take();
  }

 private:
  // Shared with the factory, which the next controller of the same harness calls again.
  std::shared_ptr<NoticeLog> log_ = std::make_shared<NoticeLog>();
};

}  // namespace alarmpaneltest
