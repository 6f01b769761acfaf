#pragma once

// A heap sort: n log n at worst, no memory, in one small template.
// std::sort (introsort: partitioning, a heap fallback, an insertion pass)
// instantiated for each element type and comparator was more code for the
// compiler than the core's few sorts need: short lists, long ones only in
// inputs that are long themselves. Not stable; every caller orders by a
// total order, under which the result is the one std::sort gives.

#include <cstddef>
#include <utility>

namespace kestrin {

template <class T, class Less>
void heap_sort(T* first, size_t n, Less less) {
  // A max-heap, then the largest moved to the end one at a time.
  auto sift = [&](size_t root, size_t end) {
    for (;;) {
      size_t child = 2 * root + 1;
      if (child >= end) return;
      if (child + 1 < end && less(first[child], first[child + 1])) ++child;
      if (!less(first[root], first[child])) return;
      std::swap(first[root], first[child]);
      root = child;
    }
  };
  for (size_t i = n / 2; i-- > 0;) sift(i, n);
  for (size_t end = n; end > 1; --end) {
    std::swap(first[0], first[end - 1]);
    sift(0, end - 1);
  }
}

}  // namespace kestrin
