// A body whose only early exits are its own `return`s can run as a labelled
// block, each `return` becoming `break '__kestrin_body`: no closure, so
// `#[track_caller]` locations, captures and drop order stay the function's.
#pragma once

#include "base/vec.h"

#include "item/maybe_item_fn.h"
#include "syntax/tree.h"

namespace kestrin {

// True when every `return` keyword of the body (the ranges of `block`'s
// statements) is a `return` expression of the body itself, not of a
// closure, async block or item inside it, and the body has no `?` and no
// macro call but the standard library's plain ones called from the root.
// `trust_bare_std` as for `may_leave_early`.
bool returns_rewritable(const SyntaxTree& tree, NodeId block,
                        const Vec<TokenRange>& body,
                        bool trust_bare_std = false);

}  // namespace kestrin
