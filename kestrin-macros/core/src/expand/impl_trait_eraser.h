// The declared return type with every `impl Trait` in it replaced by `_`:
// the fake return's binding may not name an opaque type.
#pragma once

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

}  // namespace kestrin
