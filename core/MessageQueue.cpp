/*
 * Moves a fixed set of nodes between two doubly linked lists, queued messages and free nodes, so
 * that pushing and removing only relink pointers under the lock. Push takes the head of the free
 * list, fills it and appends it to the queue; Remove sends the oldest match back to the free list.
 * Clear drops both lists but not the node storage.
 */
#include "core/MessageQueue.h"

#include <cstring>
#include <new>

#include "core/HoldLock.h"
#include "platform/Debug.h"

CMessageQueue::CMessageQueue(u32 capacity) {
  // A capacity of 4 gives five nodes, and all five can hold messages.
  size_t count = static_cast<size_t>(capacity) + 1;
  nodes_.reset(new (std::nothrow) MessageNode[count]);
  if (!nodes_) {
    platform::DebugPrintf("[queue] no memory for %zu message nodes", count);
    return;
  }
  for (size_t i = 0; i < count; ++i) Append(freeHead_, freeTail_, &nodes_[i]);
}

CMessageQueue::~CMessageQueue() { Clear(); }

const MessageNode* CMessageQueue::Push(const void* data, u32 length, u32 id) {
  if (length > MessageNode::kMaxData || (length > 0 && !data)) return nullptr;
  HoldLock hold(lock_);
  MessageNode* node = freeHead_;
  if (cleared_ || !node) return nullptr;
  Unlink(freeHead_, freeTail_, node);
  if (length > 0) std::memcpy(node->data, data, length);
  node->length = length;
  node->id = id;
  Append(head_, tail_, node);
  return node;
}

// Under the lock: producers link new nodes behind the head.
const MessageNode* CMessageQueue::Peek() {
  HoldLock hold(lock_);
  return head_;
}

const MessageNode* CMessageQueue::Find(u32 id) {
  HoldLock hold(lock_);
  return FindLocked(id);
}

i32 CMessageQueue::Remove(u32 id) {
  HoldLock hold(lock_);
  MessageNode* node = FindLocked(id);
  if (!node) return 0;
  Unlink(head_, tail_, node);
  // Behind the other free nodes, so the node just removed is the last one to be reused.
  Append(freeHead_, freeTail_, node);
  return 1;
}

// The node storage stays until destruction: the consumer may still hold a peeked node.
void CMessageQueue::Clear() {
  HoldLock hold(lock_);
  cleared_ = true;
  head_ = tail_ = freeHead_ = freeTail_ = nullptr;
}

MessageNode* CMessageQueue::FindLocked(u32 id) {
  for (MessageNode* node = head_; node; node = node->next)
    if (node->id == id) return node;
  return nullptr;
}

void CMessageQueue::Append(MessageNode*& head, MessageNode*& tail, MessageNode* node) {
  node->prev = tail;
  node->next = nullptr;
  if (tail) tail->next = node;
  else head = node;
  tail = node;
}

// The node must be on the very list whose ends are passed, or the wrong head or tail is moved.
void CMessageQueue::Unlink(MessageNode*& head, MessageNode*& tail, MessageNode* node) {
  if (node->prev) node->prev->next = node->next;
  else head = node->next;
  if (node->next) node->next->prev = node->prev;
  else tail = node->prev;
  node->prev = node->next = nullptr;
}
