// Intrusive doubly linked list: a record joins a list through a ListNode
// embedded in it and is found again with list_entry. Not locked; the owner
// of the list guards it.
#pragma once

#include <cstddef>

namespace kesto {

struct ListNode {
  ListNode* next = nullptr;
  ListNode* prev = nullptr;
};

// Makes an empty list: the head points to itself.
inline void INIT_LIST_HEAD(ListNode* head) { head->next = head->prev = head; }

inline void listInsert(ListNode* node, ListNode* prev, ListNode* next) {
  next->prev = node;
  node->next = next;
  node->prev = prev;
  prev->next = node;
}

// Inserts right after the head (front).
inline void list_add(ListNode* node, ListNode* head) { listInsert(node, head, head->next); }

// Inserts right before the head (back).
inline void list_add_tail(ListNode* node, ListNode* head) { listInsert(node, head->prev, head); }

// Unlinks the node; its own links are left as they were.
inline void list_del(ListNode* node) {
  node->next->prev = node->prev;
  node->prev->next = node->next;
}

inline bool list_empty(const ListNode* head) { return head->next == head; }

// The first node, or null for an empty list.
inline ListNode* list_peek_head(ListNode* head) { return list_empty(head) ? nullptr : head->next; }

}  // namespace kesto

// The record of type `type` whose ListNode member `member` is `ptr`.
#define list_entry(ptr, type, member) (reinterpret_cast<type*>(reinterpret_cast<char*>(ptr) - offsetof(type, member)))
