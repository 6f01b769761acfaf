// A body whose only early exits are its own `return`s can run as a labelled
// block, each `return` becoming `break '__kestrin_body`: no closure, so
// `#[track_caller]` locations, captures and drop order stay the function's.
#pragma once

#include "base/vec.h"
#include "expand/body_scan.h"
#include "item/maybe_item_fn.h"
#include "syntax/tree.h"

namespace kestrin {

// The token ranges of the closures, async blocks and items that the parsed
// body `block` holds, outermost only, in order: a `return`, `?` or macro
// call in them ends them, not the body. Empty when `block` is kNoNode.
Vec<TokenRange> nested_scopes(const SyntaxTree& tree, NodeId block);

// `scan_exits` over the ranges of `body` without the tokens of `nested`
// (as `nested_scopes` gives them).
ExitScan own_exits(const TokenBuffer& tokens,
                   const Vec<TokenRange>& body,
                   const Vec<TokenRange>& nested,
                   bool trust_bare_std = false);

// True when every `return` keyword of the body (the ranges of `block`'s
// statements) outside `nested` is a `return` expression of the body
// itself, not unparsed inside a macro call, and the body has no `?` and no
// macro call outside `nested` but the standard library's plain ones called
// from the root. `trust_bare_std` as for `may_leave_early`.
bool returns_rewritable(const SyntaxTree& tree, NodeId block,
                        const Vec<TokenRange>& body,
                        const Vec<TokenRange>& nested,
                        bool trust_bare_std = false);

}  // namespace kestrin
