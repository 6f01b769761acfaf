/*
 * Holds either one T or nothing, in place and without heap allocation. Storage pairs a union with
 * the has_ flag that says whether value_ is alive, and Opt inherits it privately and adds the
 * public interface. Values enter through build or by assignment over a live value, and leave
 * through clear. Dereferencing does not check the flag, so callers test the Opt first.
 */
#pragma once

// An optional value: what the core uses of std::optional, in two small
// layers instead of libstdc++'s five (payload, base, base implementation,
// the copy/move enablers and the class), whose helpers every use
// instantiates for every value type. A trivially copyable value makes a
// trivially copyable Opt, passed in registers as std::optional is.

#include <new>
#include <type_traits>
#include <utility>

namespace kestrin {

// "No value", as in `Opt<T> x = none;`.
struct NoneT {
  // With no default constructor, `{}` cannot turn into a NoneT.
  explicit constexpr NoneT(int) {}
};
inline constexpr NoneT none{0};

namespace opt_detail {

template <class T, bool Trivial = std::is_trivially_copyable<T>::value>
struct Storage {
  // Trivial: the copies, moves and destructor the compiler makes.
  union {
    char none_;
    T value_;
  };
  bool has_ = false;

  constexpr Storage() noexcept : none_() {}
  template <class... Args>
  void build(Args&&... args) {
    ::new (static_cast<void*>(&value_)) T(std::forward<Args>(args)...);
    has_ = true;
  }
  // A trivially copyable T has a trivial destructor, so lowering the flag is enough.
  void clear() noexcept { has_ = false; }
};

template <class T>
struct Storage<T, false> {
  union {
    char none_;
    T value_;
  };
  bool has_ = false;

  // Starting with none_ active means no T is constructed, so T needs no default constructor.
  Storage() noexcept : none_() {}
  Storage(const Storage& o) : none_() {
    if (o.has_) build(o.value_);
  }
  // The source keeps has_ set and holds a moved-from value; it does not become empty.
  Storage(Storage&& o) noexcept(std::is_nothrow_move_constructible<T>::value)
      : none_() {
    if (o.has_) build(std::move(o.value_));
  }
  Storage& operator=(const Storage& o) {
    // Assigns only when both sides hold a value; an empty target has no live T to assign to, so it
    // builds one instead.
    if (has_ && o.has_) value_ = o.value_;
    else if (o.has_) build(o.value_);
    else clear();
    return *this;
  }
  Storage& operator=(Storage&& o) noexcept(
      std::is_nothrow_move_assignable<T>::value &&
      std::is_nothrow_move_constructible<T>::value) {
    if (has_ && o.has_) value_ = std::move(o.value_);
    else if (o.has_) build(std::move(o.value_));
    else clear();
    return *this;
  }
  ~Storage() { clear(); }

  template <class... Args>
  void build(Args&&... args) {
    ::new (static_cast<void*>(&value_)) T(std::forward<Args>(args)...);
    // Set last: if T's constructor throws, has_ stays false and clear will not destroy a value
    // that was never made.
    has_ = true;
  }
  void clear() noexcept {
    if (has_) {
      value_.~T();
      has_ = false;
    }
  }
};

}  // namespace opt_detail

template <class T>
class Opt : private opt_detail::Storage<T> {
  using Base = opt_detail::Storage<T>;
  // Excluding Opt and NoneT keeps these templates from outbidding the copy, move and `none`
  // overloads when T accepts almost anything.
  template <class U>
  using FromValue = std::enable_if_t<
      std::is_constructible<T, U&&>::value &&
      !std::is_same<std::decay_t<U>, Opt>::value &&
      !std::is_same<std::decay_t<U>, NoneT>::value>;

 public:
  using value_type = T;

  constexpr Opt() noexcept = default;
  constexpr Opt(NoneT) noexcept {}
  template <class U = T, class = FromValue<U>>
  Opt(U&& value) {
    this->build(std::forward<U>(value));
  }

  Opt& operator=(NoneT) noexcept {
    this->clear();
    return *this;
  }
  template <class U = T, class = FromValue<U>>
  Opt& operator=(U&& value) {
    if (this->has_) this->value_ = std::forward<U>(value);
    else this->build(std::forward<U>(value));
    return *this;
  }

  template <class... Args>
  T& emplace(Args&&... args) {
    // The old value dies before args are used, so they must not refer into it.
    this->clear();
    this->build(std::forward<Args>(args)...);
    return this->value_;
  }
  void reset() noexcept { this->clear(); }

  bool has_value() const noexcept { return this->has_; }
  explicit operator bool() const noexcept { return this->has_; }

  T& operator*() & noexcept { return this->value_; }
  const T& operator*() const& noexcept { return this->value_; }
  T&& operator*() && noexcept { return std::move(this->value_); }
  T* operator->() noexcept { return &this->value_; }
  const T* operator->() const noexcept { return &this->value_; }

  template <class U>
  T value_or(U&& fallback) const& {
    return this->has_ ? this->value_ : static_cast<T>(std::forward<U>(fallback));
  }

  friend bool operator==(const Opt& a, const Opt& b) {
    // Once the flags match, values are compared only if both exist; two empty Opts are equal.
    if (a.has_ != b.has_) return false;
    return !a.has_ || a.value_ == b.value_;
  }
  friend bool operator!=(const Opt& a, const Opt& b) { return !(a == b); }
  friend bool operator==(const Opt& a, NoneT) noexcept { return !a.has_; }
  friend bool operator!=(const Opt& a, NoneT) noexcept { return a.has_; }
};

}  // namespace kestrin
