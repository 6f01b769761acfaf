// The declared return type as the wrapping writes it inside the body (the
// binding of the body's value, an async block's output guard, a closure's
// return type): every `impl Trait` in it replaced by `_`, since a binding
// may not name an opaque type, and the function's own lifetime parameters
// by `'_`, so that the body names none of them and
// `clippy::needless_lifetimes` still sees those it could elide.
#pragma once

#include <string>
#include <utility>

#include "base/vec.h"
#include "syntax/tree.h"
#include "tokens/token.h"

namespace kestrin {

class ImplTraitEraser : public MutVisitor {
 public:
  // The lifetime names (without `'`) to write as `'_`.
  Vec<std::string> lifetimes;
  // Token ranges where `'_` would mean an elided, higher-ranked lifetime,
  // not an inferred one: fn pointer types and `Fn(..) -> ..` arguments.
  Vec<std::pair<uint32_t, uint32_t>> kept;

  // An `impl Trait` node becomes one `_` with the node's span; any other
  // type is walked into.
  void visit_type(const SyntaxTree& tree, NodeId id, Rewrites& rw) override;
  // A named lifetime of `lifetimes`, outside `kept`, becomes `'_`.
  void visit_ident(const SyntaxTree& tree, uint32_t token,
                   Rewrites& rw) override;
};

// A new type: the tokens of `type` with the eraser applied, erasing the
// lifetime parameters that `generics` (a Generics node, or kNoNode)
// declares. `type` is not changed.
TokenBuffer erase_impl_trait(const SyntaxTree& tree, NodeId type,
                             NodeId generics = kNoNode);

}  // namespace kestrin
