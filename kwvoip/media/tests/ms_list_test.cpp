// MSList: head changes, ownership of nodes only, and the links kept consistent both ways.
#include "kwvoip/media/ms_list.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks lists built from the addresses of four file-level ints, so order is compared by pointer
// and the lists never own their data. A call that may change the head returns the new one, and the
// tests assign it back before going on. The walk that collects the data also checks the back
// links, so comparing contents tests both directions at once.
int a = 1, b = 2, c = 3, d = 4;

std::vector<void*> forward(const MSList* l) {
  std::vector<void*> out;
  const MSList* last = nullptr;
  for (; l != nullptr; l = l->next) {
    // The head must have a null prev, since last starts out null.
    EXPECT_EQ(l->prev, last) << "prev link broken";
    out.push_back(l->data);
    last = l;
  }
  return out;
}

int compareInts(const void* x, const void* y) {
  return *static_cast<const int*>(x) - *static_cast<const int*>(y);
}

TEST(MSList, AppendPrependAndConcatReturnTheHead) {
  MSList* l = nullptr;
  l = ms_list_append(l, &b);
  ASSERT_NE(l, nullptr);
  l = ms_list_append(l, &c);
  l = ms_list_prepend(l, &a);
  EXPECT_EQ(forward(l), (std::vector<void*>{&a, &b, &c}));
  EXPECT_EQ(ms_list_concat(nullptr, l), l);
  MSList* tail = ms_list_new(&d);
  l = ms_list_concat(l, tail);
  EXPECT_EQ(forward(l), (std::vector<void*>{&a, &b, &c, &d}));
  EXPECT_EQ(ms_list_size(l), 4);
  EXPECT_EQ(ms_list_size(nullptr), 0);
  EXPECT_EQ(ms_list_free(l), nullptr);
}

TEST(MSList, RemoveFindsTheFirstMatchAndMovesTheHead) {
  // The same address goes in twice, so a result of b, a shows that one call removes one node.
  MSList* l = ms_list_append(ms_list_append(ms_list_append(nullptr, &a), &b), &a);
  l = ms_list_remove(l, &a);
  EXPECT_EQ(forward(l), (std::vector<void*>{&b, &a}));
  l = ms_list_remove(l, &c);  // absent: unchanged
  EXPECT_EQ(forward(l), (std::vector<void*>{&b, &a}));
  l = ms_list_remove_link(l, l->next);
  EXPECT_EQ(forward(l), (std::vector<void*>{&b}));
  l = ms_list_remove(l, &b);
  EXPECT_EQ(l, nullptr);
}

TEST(MSList, LookupsByDataPositionAndComparison) {
  MSList* l = ms_list_append(ms_list_append(ms_list_append(nullptr, &a), &b), &c);
  EXPECT_EQ(ms_list_find(l, &b), l->next);
  EXPECT_EQ(ms_list_find(l, &d), nullptr);
  EXPECT_EQ(ms_list_nth_data(l, 0), &a);
  EXPECT_EQ(ms_list_nth_data(l, 2), &c);
  EXPECT_EQ(ms_list_nth_data(l, 3), nullptr);
  EXPECT_EQ(ms_list_nth_data(l, -1), nullptr);
  EXPECT_EQ(ms_list_position(l, l->next->next), 2);
  // This node carries &a too but is not linked in, so -1 shows that position compares nodes, not
  // data.
  MSList stranger{nullptr, nullptr, &a};
  EXPECT_EQ(ms_list_position(l, &stranger), -1);
  int key = 3;
  EXPECT_EQ(ms_list_find_custom(l, compareInts, &key), l->next->next);
  int seen = 0;
  // A lambda without captures can still use a static, which is how it reaches seen. The digits
  // build up as 1, 12, 123, which also proves the order of the visits.
  static int* sum = nullptr;
  sum = &seen;
  ms_list_for_each(l, [](void* p) { *sum = *sum * 10 + *static_cast<int*>(p); });
  EXPECT_EQ(seen, 123);
  ms_list_free(l);
}

TEST(MSList, InsertSortedGoesBeforeTheFirstNotSmallerAndCopyKeepsOrder) {
  MSList* l = nullptr;
  l = ms_list_insert_sorted(l, &c, compareInts);
  l = ms_list_insert_sorted(l, &a, compareInts);  // new head
  l = ms_list_insert_sorted(l, &d, compareInts);  // tail
  l = ms_list_insert_sorted(l, &b, compareInts);  // middle
  EXPECT_EQ(forward(l), (std::vector<void*>{&a, &b, &c, &d}));
  int c2 = 3;
  l = ms_list_insert_sorted(l, &c2, compareInts);  // equal: before the existing 3
  // c2 equals c in value but has its own address, which tells the two apart.
  EXPECT_EQ(ms_list_nth_data(l, 2), &c2);
  MSList* copy = ms_list_copy(l);
  EXPECT_EQ(forward(copy), forward(l));
  EXPECT_NE(copy, l);
  ms_list_free(copy);
  ms_list_free(l);
}

}  // namespace
