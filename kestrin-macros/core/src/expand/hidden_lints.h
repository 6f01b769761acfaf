// Lints of the user's own code that a form of the expansion keeps the
// compiler from drawing, and the user's `#[expect(..)]` of them: an
// expectation the function as written fulfils must not turn into
// `unfulfilled_lint_expectations` (an error under `-D warnings`) because
// the wrapping hid the lint.
#pragma once

#include <cstdint>

#include "base/opt.h"
#include "syntax/tree.h"
#include "tokens/token.h"

namespace kestrin {

// A set of the clippy lints a form is known to hide.
class HiddenLints {
 public:
  enum Lint : uint8_t {
    // The value leaves through the events, not at the function's tail.
    kUnnecessaryWraps = 1 << 0,
    // A `return` became a `break` out of a label of the wrapping's.
    kNeedlessReturn = 1 << 1,
    // The closure moves the parameters it names.
    kNeedlessPassByValue = 1 << 2,
    // The function's body is no longer the async block alone.
    kManualAsyncFn = 1 << 3,
  };
  HiddenLints() = default;
  HiddenLints& add(Lint l) {
    bits_ |= l;
    return *this;
  }
  bool has(Lint l) const { return (bits_ & l) != 0; }
  bool empty() const { return bits_ == 0; }

 private:
  uint8_t bits_ = 0;
};

// Whether the attribute is an `#[expect(..)]` (or `#![expect(..)]`).
bool is_expect_attribute(const SyntaxTree& tree, NodeId attr);

// The attribute `attr` with the lints of `hidden` it expects (by name, or
// by a group holding them) moved to an `#[allow(..)]` of their own, the
// others kept expected, `reason = ".."` kept on both; every token keeps its
// span. None when the attribute names no hidden lint (it stays as written).
Opt<TokenBuffer> relax_expectation(const SyntaxTree& tree,
                                             NodeId attr,
                                             HiddenLints hidden);

// Appends the attribute: relaxed as above, or as written.
void print_attribute(const SyntaxTree& tree, NodeId attr, HiddenLints hidden,
                     TokenBuffer& out);

}  // namespace kestrin
