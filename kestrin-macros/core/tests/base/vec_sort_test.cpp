// Vec's growth, where an argument may be one of the array's own elements
// (trivially copyable elements take a shared byte path, others move one
// by one), and heap_sort against std::sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/sort.h"
#include "base/vec.h"

namespace kestrin {
namespace {

// Fills `v` to exactly its capacity, so that the next element grows it.
template <class T, class Make>
void fill_to_capacity(Vec<T>& v, Make make) {
  v.push_back(make(0));
  for (uint32_t i = 1; v.size() < v.capacity(); ++i) v.push_back(make(i));
}

template <class T, class Make>
void own_elements_survive_growth(Make make) {
  {
    Vec<T> v;
    fill_to_capacity(v, make);
    size_t n = v.size();
    v.push_back(v[0]);  // the argument lives in the storage being replaced
    ASSERT_EQ(v.size(), n + 1);
    EXPECT_EQ(v.back(), make(0));
  }
  {
    Vec<T> v;
    fill_to_capacity(v, make);
    size_t n = v.size();
    v.insert(v.end(), v.begin(), v.end());  // appends a copy of itself
    ASSERT_EQ(v.size(), 2 * n);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(v[i], make(uint32_t(i)));
      EXPECT_EQ(v[n + i], make(uint32_t(i)));
    }
  }
  {
    Vec<T> v;
    fill_to_capacity(v, make);
    Vec<T> want;
    want.push_back(make(0));
    for (size_t i = 0; i < v.size(); ++i) want.push_back(v[i]);
    for (size_t i = 1; i < v.size(); ++i) want.push_back(v[i]);
    v.insert(v.begin() + 1, v.begin(), v.end());  // into the middle
    EXPECT_EQ(v, want);
  }
  {
    Vec<T> v;
    v.reserve(3);
    v.push_back(make(7));
    v.resize(40);  // grows past the reserve, new ones value-initialised
    EXPECT_EQ(v[0], make(7));
    EXPECT_EQ(v[39], T());
  }
}

TEST(Vec, OwnElementsSurviveGrowth) {
  own_elements_survive_growth<uint32_t>([](uint32_t i) { return i * 3 + 1; });
  own_elements_survive_growth<std::string>(
      [](uint32_t i) { return "element number " + std::to_string(i); });
}

TEST(HeapSort, SortsAsStdSort) {
  const Vec<Vec<uint32_t>> cases = {
      {},
      {5},
      {2, 1},
      {1, 2, 3, 4, 5, 6, 7},
      {9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
      {3, 1, 3, 1, 2, 2, 3, 1},
      {4, 4, 4, 4},
  };
  for (const Vec<uint32_t>& c : cases) {
    Vec<uint32_t> got = c;
    Vec<uint32_t> want = c;
    heap_sort(got.data(), got.size(), [](uint32_t a, uint32_t b) { return a < b; });
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
  // A longer list, and strings, which sort by moves.
  Vec<std::string> words;
  for (uint32_t i = 0; i < 300; ++i) words.push_back(std::to_string(i * 7919 % 301));
  Vec<std::string> want = words;
  heap_sort(words.data(), words.size(),
            [](const std::string& a, const std::string& b) { return a < b; });
  std::sort(want.begin(), want.end());
  EXPECT_EQ(words, want);
}

}  // namespace
}  // namespace kestrin
