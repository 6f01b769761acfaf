// The declared return type with every `impl Trait` in it replaced by `_`:
// the fake return's binding may not name an opaque type.
#pragma once

#include <string_view>
#include <vector>

#include "syntax/tree.h"
#include "tokens/token.h"

namespace kestrin {

class ImplTraitEraser : public MutVisitor {
 public:
  // An `impl Trait` node becomes one `_` with the node's span; any other
  // type is walked into.
  void visit_type(const SyntaxTree& tree, NodeId id, Rewrites& rw) override;
};

// A new type: the tokens of `type` with the eraser applied. `type` is not
// changed.
TokenBuffer erase_impl_trait(const SyntaxTree& tree, NodeId type);

// The type as the wrapping's own binding of the body's value (and the
// closure that runs the body) write it: `erase_impl_trait`, and each of the
// function's own lifetime parameters `lifetimes` as `'_`, inferred, so that
// the body names no lifetime the signature could elide (clippy reads a
// named one in the body as needed there). A type with a fn pointer or
// `Fn(..)` arguments keeps its lifetimes: `'_` there is a lifetime of its
// own.
TokenBuffer erase_for_binding(const SyntaxTree& tree, NodeId type,
                              const std::vector<std::string_view>& lifetimes);

}  // namespace kestrin
