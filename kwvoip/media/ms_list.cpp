// MSList operations.
#include "kwvoip/media/ms_list.h"

#include <cassert>

// Builds and edits doubly linked lists whose handle is the head node, so callers must keep the
// pointer that each head-changing operation returns. Nodes are allocated by this function and
// deleted on removal or when the whole list is freed, while the data pointers are only copied,
// compared or handed to callbacks. Appending and joining walk to the tail first, so their cost
// grows with the list.
MSList* ms_list_new(void* data) {
  return new MSList{nullptr, nullptr, data};
}

static MSList* lastNode(MSList* list) {
  while (list != nullptr && list->next != nullptr) list = list->next;
  return list;
}

MSList* ms_list_append(MSList* list, void* data) {
  MSList* node = ms_list_new(data);
  MSList* last = lastNode(list);
  // No last node means the list was empty, so the new node becomes the head.
  if (last == nullptr) return node;
  last->next = node;
  node->prev = last;
  return list;
}

// Expects the head itself: a predecessor of `list` would keep pointing past the new node.
MSList* ms_list_prepend(MSList* list, void* data) {
  MSList* node = ms_list_new(data);
  if (list != nullptr) {
    node->next = list;
    list->prev = node;
  }
  return node;
}

// The nodes of `second` now belong to the joined list and must not be freed through the old handle
// as well.
MSList* ms_list_concat(MSList* first, MSList* second) {
  if (first == nullptr) return second;
  if (second == nullptr) return first;
  MSList* last = lastNode(first);
  last->next = second;
  second->prev = last;
  return first;
}

MSList* ms_list_free(MSList* list) {
  while (list != nullptr) {
    // The link is read before the node that holds it is deleted.
    MSList* next = list->next;
    delete list;
    list = next;
  }
  return nullptr;
}

MSList* ms_list_find(MSList* list, const void* data) {
  for (; list != nullptr; list = list->next) {
    if (list->data == data) return list;
  }
  return nullptr;
}

MSList* ms_list_remove_link(MSList* list, MSList* node) {
  // A full walk that disappears with NDEBUG, so release builds rely on the caller.
  assert(node != nullptr && ms_list_position(list, node) >= 0);
  MSList* head = list;
  if (node->prev != nullptr) node->prev->next = node->next;
  if (node->next != nullptr) node->next->prev = node->prev;
  if (node == head) head = node->next;
  delete node;
  return head;
}

// Drops the first match only; without a match the list comes back unchanged.
MSList* ms_list_remove(MSList* list, const void* data) {
  MSList* node = ms_list_find(list, data);
  return node == nullptr ? list : ms_list_remove_link(list, node);
}

int ms_list_size(const MSList* list) {
  int n = 0;
  for (; list != nullptr; list = list->next) ++n;
  return n;
}

void ms_list_for_each(const MSList* list, MSListFunc fn) {
  for (; list != nullptr; list = list->next) fn(list->data);
}

MSList* ms_list_find_custom(MSList* list, MSCompareFunc compare, const void* user_data) {
  for (; list != nullptr; list = list->next) {
    if (compare(list->data, user_data) == 0) return list;
  }
  return nullptr;
}

void* ms_list_nth_data(const MSList* list, int n) {
  if (n < 0) return nullptr;
  for (int i = 0; list != nullptr; list = list->next, ++i) {
    if (i == n) return list->data;
  }
  return nullptr;
}

int ms_list_position(const MSList* list, const MSList* node) {
  for (int i = 0; list != nullptr; list = list->next, ++i) {
    if (list == node) return i;
  }
  return -1;
}

MSList* ms_list_insert_sorted(MSList* list, void* data, MSCompareFunc compare) {
  for (MSList* it = list; it != nullptr; it = it->next) {
    // Equal items go in front: a second 2 put into 1, 2, 3 lands before the old 2.
    if (compare(data, it->data) <= 0) {
      MSList* node = ms_list_new(data);
      node->next = it;
      node->prev = it->prev;
      if (it->prev != nullptr) it->prev->next = node;
      it->prev = node;
      return it == list ? node : list;
    }
  }
  return ms_list_append(list, data);
}

MSList* ms_list_copy(const MSList* list) {
  MSList* copy = nullptr;
  // Tracking the tail avoids a walk per node; the copy shares the data pointers.
  MSList* tail = nullptr;
  for (; list != nullptr; list = list->next) {
    MSList* node = ms_list_new(list->data);
    if (tail == nullptr) {
      copy = node;
    } else {
      tail->next = node;
      node->prev = tail;
    }
    tail = node;
  }
  return copy;
}
