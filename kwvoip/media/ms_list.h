// The media engine's doubly linked list: a list is its head node, a null head is the empty
// list, and operations that may change the head return the new one. Nodes belong to the
// list; the data they point at never does.
#pragma once

struct MSList {
  MSList* next;
  MSList* prev;
  void* data;
};

using MSListFunc = void (*)(void* data);
// Returns 0 on a match (find_custom) or <= 0 when `a` sorts before or with `b` (insert_sorted).
using MSCompareFunc = int (*)(const void* a, const void* b);

MSList* ms_list_new(void* data);
MSList* ms_list_append(MSList* list, void* data);
MSList* ms_list_prepend(MSList* list, void* data);
MSList* ms_list_concat(MSList* first, MSList* second);
MSList* ms_list_free(MSList* list);
MSList* ms_list_find(MSList* list, const void* data);
MSList* ms_list_remove(MSList* list, const void* data);
// `node` must belong to `list`.
MSList* ms_list_remove_link(MSList* list, MSList* node);
int ms_list_size(const MSList* list);
void ms_list_for_each(const MSList* list, MSListFunc fn);
MSList* ms_list_find_custom(MSList* list, MSCompareFunc compare, const void* user_data);
void* ms_list_nth_data(const MSList* list, int n);
int ms_list_position(const MSList* list, const MSList* node);
MSList* ms_list_insert_sorted(MSList* list, void* data, MSCompareFunc compare);
MSList* ms_list_copy(const MSList* list);
