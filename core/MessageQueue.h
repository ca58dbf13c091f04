#pragma once
// A first-in first-out queue of fixed-size messages (up to 512 bytes and a 32-bit id), with
// lookup and removal by id. All nodes are allocated when the queue is made; a push never
// allocates. Any thread may push; one consumer thread peeks, finds and removes. A node the
// consumer got from Peek or Find stays readable until its message is removed or the queue
// is destroyed, even across Clear.
#include <memory>

#include "core/CountedCriticalSection.h"
#include "platform/Types.h"

struct MessageNode {
  static constexpr u32 kMaxData = 512;

  MessageNode* prev = nullptr;
  u8 data[kMaxData];
  u32 length = 0;
  u32 id = 0;
  MessageNode* next = nullptr;
};

class CMessageQueue {
 public:
  // capacity + 1 nodes; when they cannot be allocated the queue refuses every push.
  explicit CMessageQueue(u32 capacity);
  virtual ~CMessageQueue();
  CMessageQueue(const CMessageQueue&) = delete;
  CMessageQueue& operator=(const CMessageQueue&) = delete;

  // Copies the message into a free node at the tail; null when length exceeds 512, no node
  // is free, or the queue was cleared.
  const MessageNode* Push(const void* data, u32 length, u32 id);
  const MessageNode* Peek();  // the oldest message, null when empty
  const MessageNode* Find(u32 id);  // the oldest message with id
  i32 Remove(u32 id);  // 1 when the oldest message with id was removed, 0 when none
  // Empties the queue for good (the owner shuts down): every later push fails.
  void Clear();

 private:
  MessageNode* FindLocked(u32 id);
  static void Append(MessageNode*& head, MessageNode*& tail, MessageNode* node);
  static void Unlink(MessageNode*& head, MessageNode*& tail, MessageNode* node);

  CCountedCriticalSection lock_{LockRank::kMessageQueue, "message queue"};
  std::unique_ptr<MessageNode[]> nodes_;
  MessageNode* head_ = nullptr;
  MessageNode* tail_ = nullptr;
  MessageNode* freeHead_ = nullptr;
  MessageNode* freeTail_ = nullptr;
  bool cleared_ = false;
};
