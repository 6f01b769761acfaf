#pragma once

// A growable array: the part of std::vector the core uses, in one small
// template. libstdc++'s vector builds every element type through some
// thirty layered helpers (allocator traits, the base class, iterator
// wrappers, the insertion paths); with about twenty-five element types
// they were the largest share of what the compiler generated for the core.
// Same growth, same guarantees where the core relies on them: elements
// stay where they are until the array grows, and an element passed by
// reference to `push_back` or `insert` may be one of the array's own.

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <utility>

namespace kestrin {
namespace vec_detail {

// Shared by every element type, so that each instantiates less.
// Storage for `n` elements of `size` bytes; std::bad_alloc past half the
// address space, where std::vector's length check stops.
inline void* allocate(size_t n, size_t size) {
  if (n > size_t(-1) / 2 / size) throw std::bad_alloc();
  return ::operator new(n * size);
}
// The capacity for `more` elements beyond `n`: at least double, as
// std::vector grows.
inline size_t grown(size_t n, size_t more) { return n + (n > more ? n : more); }
inline void copy_bytes(void* to, const void* from, size_t bytes) {
  if (bytes != 0) std::memcpy(to, from, bytes);
}

#if defined(_MSC_VER)
#define KESTRIN_VEC_NOINLINE __declspec(noinline)
#else
#define KESTRIN_VEC_NOINLINE __attribute__((noinline))
#endif

// New storage of `cap` elements of `size` bytes holding the `n` at `old`,
// which is freed: the growth of every trivially copyable element type in
// one function, not inlined into each caller.
KESTRIN_VEC_NOINLINE inline void* regrow(void* old, size_t n, size_t cap,
                                         size_t size) {
  void* storage = allocate(cap, size);
  copy_bytes(storage, old, n * size);
  ::operator delete(old);
  return storage;
}

}  // namespace vec_detail

template <class T>
class Vec {
  static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__,
                "Vec allocates with the default alignment");

 public:
  using value_type = T;
  using size_type = size_t;
  using difference_type = std::ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;

  Vec() noexcept = default;
  // The constructors that fill delegate to the empty one, so that the
  // destructor frees what was built if an allocation fails half-way.
  Vec(std::initializer_list<T> init) : Vec() {
    append(init.begin(), init.end());
  }
  explicit Vec(size_t n) : Vec() { resize(n); }
  Vec(size_t n, const T& value) : Vec() { assign(n, value); }
  Vec(const Vec& other) : Vec() { append(other.begin_, other.end_); }
  Vec(Vec&& other) noexcept
      : begin_(other.begin_), end_(other.end_), cap_(other.cap_) {
    other.begin_ = other.end_ = other.cap_ = nullptr;
  }
  ~Vec() {
    destroy(begin_, end_);
    ::operator delete(begin_);
  }

  Vec& operator=(const Vec& other) {
    if (this != &other) {
      clear();
      append(other.begin_, other.end_);
    }
    return *this;
  }
  Vec& operator=(Vec&& other) noexcept {
    if (this != &other) {
      destroy(begin_, end_);
      ::operator delete(begin_);
      begin_ = other.begin_;
      end_ = other.end_;
      cap_ = other.cap_;
      other.begin_ = other.end_ = other.cap_ = nullptr;
    }
    return *this;
  }
  Vec& operator=(std::initializer_list<T> init) {
    clear();
    append(init.begin(), init.end());
    return *this;
  }

  T* begin() noexcept { return begin_; }
  T* end() noexcept { return end_; }
  const T* begin() const noexcept { return begin_; }
  const T* end() const noexcept { return end_; }

  size_t size() const noexcept { return size_t(end_ - begin_); }
  size_t capacity() const noexcept { return size_t(cap_ - begin_); }
  bool empty() const noexcept { return begin_ == end_; }
  T* data() noexcept { return begin_; }
  const T* data() const noexcept { return begin_; }
  T& operator[](size_t i) noexcept { return begin_[i]; }
  const T& operator[](size_t i) const noexcept { return begin_[i]; }
  T& front() noexcept { return *begin_; }
  const T& front() const noexcept { return *begin_; }
  T& back() noexcept { return end_[-1]; }
  const T& back() const noexcept { return end_[-1]; }

  void reserve(size_t n) {
    if (n > capacity()) reallocate(n);
  }
  void clear() noexcept {
    destroy(begin_, end_);
    end_ = begin_;
  }

  void push_back(const T& value) { emplace_back(value); }
  void push_back(T&& value) { emplace_back(std::move(value)); }
  template <class... Args>
  T& emplace_back(Args&&... args) {
    if (end_ == cap_) {
      if constexpr (kTrivial) {
        // Built first: the arguments may refer to elements.
        T value(std::forward<Args>(args)...);
        regrow(1);
        T* p = ::new (static_cast<void*>(end_)) T(value);
        ++end_;
        return *p;
      } else {
        return grow_emplace(std::forward<Args>(args)...);
      }
    }
    T* p = ::new (static_cast<void*>(end_)) T(std::forward<Args>(args)...);
    ++end_;
    return *p;
  }
  void pop_back() noexcept {
    --end_;
    end_->~T();
  }

  // Shrinks, or grows with value-initialised elements.
  void resize(size_t n) {
    if (n <= size()) {
      truncate(n);
      return;
    }
    if (n > capacity()) reallocate(grown(n - size()));
    while (size() < n) {
      ::new (static_cast<void*>(end_)) T();
      ++end_;
    }
  }
  void assign(size_t n, const T& value) {
    T copy(value);  // `value` may be an element
    clear();
    reserve(n);
    while (size() < n) {
      ::new (static_cast<void*>(end_)) T(copy);
      ++end_;
    }
  }

  T* insert(const T* at, const T& value) {
    size_t k = size_t(at - begin_);
    emplace_back(value);
    shift_last_to(k);
    return begin_ + k;
  }
  T* insert(const T* at, T&& value) {
    size_t k = size_t(at - begin_);
    emplace_back(std::move(value));
    shift_last_to(k);
    return begin_ + k;
  }
  // Inserts a copy of [first, last), which may lie in this array.
  T* insert(const T* at, const T* first, const T* last) {
    size_t k = size_t(at - begin_);
    size_t n = size_t(last - first);
    if (k == size()) {
      append(first, last);
      return begin_ + k;
    }
    Vec merged;
    merged.reserve(grown(n));
    merged.append(begin_, begin_ + k);
    merged.append(first, last);
    merged.append(begin_ + k, end_);
    *this = std::move(merged);
    return begin_ + k;
  }

  friend bool operator==(const Vec& a, const Vec& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (!(a.begin_[i] == b.begin_[i])) return false;
    return true;
  }
  friend bool operator!=(const Vec& a, const Vec& b) { return !(a == b); }

 private:
  static constexpr bool kTrivial = std::is_trivially_copyable<T>::value;

  static T* allocate(size_t n) {
    return static_cast<T*>(vec_detail::allocate(n, sizeof(T)));
  }
  static void destroy(T* first, T* last) noexcept {
    if (!std::is_trivially_destructible<T>::value)
      for (; first != last; ++first) first->~T();
  }
  // Moves [begin_, end_) to `to`, leaving the old storage to free.
  void relocate_to(T* to) noexcept {
    if (kTrivial) {
      vec_detail::copy_bytes(to, begin_, size() * sizeof(T));
      return;
    }
    for (T* p = begin_; p != end_; ++p, ++to) {
      ::new (static_cast<void*>(to)) T(std::move(*p));
      p->~T();
    }
  }
  // Takes `storage` (of `cap` elements, the first `n` built) as the array's.
  void adopt(T* storage, size_t n, size_t cap) noexcept {
    ::operator delete(begin_);
    begin_ = storage;
    end_ = storage + n;
    cap_ = storage + cap;
  }
  size_t grown(size_t more) const { return vec_detail::grown(size(), more); }
  // Room for `more` beyond the size, for a trivially copyable T.
  void regrow(size_t more) {
    size_t n = size();
    size_t cap = grown(more);
    begin_ = static_cast<T*>(vec_detail::regrow(begin_, n, cap, sizeof(T)));
    end_ = begin_ + n;
    cap_ = begin_ + cap;
  }
  void reallocate(size_t cap) {
    if constexpr (kTrivial) {
      size_t n = size();
      begin_ = static_cast<T*>(vec_detail::regrow(begin_, n, cap, sizeof(T)));
      end_ = begin_ + n;
      cap_ = begin_ + cap;
      return;
    }
    T* storage = allocate(cap);
    size_t n = size();
    relocate_to(storage);
    adopt(storage, n, cap);
  }
  // The new element is built before the old ones move: its arguments may
  // refer to them.
  template <class... Args>
  T& grow_emplace(Args&&... args) {
    size_t n = size();
    size_t cap = grown(1);
    T* storage = allocate(cap);
    Unbuilt guard{storage, nullptr, nullptr};
    T* p = ::new (static_cast<void*>(storage + n)) T(std::forward<Args>(args)...);
    guard.storage = nullptr;
    relocate_to(storage);
    adopt(storage, n + 1, cap);
    return *p;
  }
  // Copies [first, last) to the end; the range may lie in this array.
  void append(const T* first, const T* last) {
    size_t n = size_t(last - first);
    if constexpr (kTrivial) {
      if (n == 0) return;
      if (n > size_t(cap_ - end_)) {
        // The range may lie in this array: keep its offset over the move.
        bool own = first >= begin_ && first < end_;
        size_t at = own ? size_t(first - begin_) : 0;
        regrow(n);
        if (own) first = begin_ + at;
      }
      vec_detail::copy_bytes(end_, first, n * sizeof(T));
      end_ += n;
      return;
    }
    if (n <= size_t(cap_ - end_)) {
      for (; first != last; ++first) {
        ::new (static_cast<void*>(end_)) T(*first);
        ++end_;
      }
      return;
    }
    size_t old = size();
    size_t cap = grown(n);
    T* storage = allocate(cap);
    Unbuilt guard{storage, storage + old, storage + old};
    for (; first != last; ++first) {
      ::new (static_cast<void*>(guard.built_end)) T(*first);
      ++guard.built_end;
    }
    guard.storage = nullptr;
    relocate_to(storage);
    adopt(storage, old + n, cap);
  }
  void truncate(size_t n) noexcept {
    destroy(begin_ + n, end_);
    end_ = begin_ + n;
  }
  // Moves the last element to position `k`, the ones from `k` up by one.
  void shift_last_to(size_t k) {
    T* last = end_ - 1;
    if (begin_ + k == last) return;
    T moved(std::move(*last));
    for (T* p = last; p != begin_ + k; --p) *p = std::move(p[-1]);
    begin_[k] = std::move(moved);
  }

  // New storage while it is being filled: unless released, its elements
  // built so far are destroyed and it is freed.
  struct Unbuilt {
    T* storage;
    T* built_begin;
    T* built_end;
    ~Unbuilt() {
      if (storage == nullptr) return;
      destroy(built_begin, built_end);
      ::operator delete(storage);
    }
  };

  T* begin_ = nullptr;
  T* end_ = nullptr;
  T* cap_ = nullptr;
};

}  // namespace kestrin
