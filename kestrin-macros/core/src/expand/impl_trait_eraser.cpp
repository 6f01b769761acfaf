/*
 * Swaps the outermost `impl Trait` nodes of a type for `_`: the visitor notes the swaps in a
 * Rewrites, and print_node applies them to its output, leaving the tree as it was.
 */
#include "expand/impl_trait_eraser.h"

namespace kestrin {

void ImplTraitEraser::visit_type(const SyntaxTree& tree, NodeId id,
                                 Rewrites& rw) {
  if (tree.kind(id) != NodeKind::ImplTraitType) {
    walk(tree, id, rw);
    return;
  }
  TokenBuffer infer;
  infer.push_ident("_", false, tree.first_span(id));
  rw.replace_range(tree.node(id).first, tree.node(id).end, infer);
}

TokenBuffer erase_impl_trait(const SyntaxTree& tree, NodeId type) {
  Rewrites copy;
  ImplTraitEraser eraser;
  eraser.visit(tree, type, copy);
  TokenBuffer out;
  print_node(tree, type, &copy, out);
  return out;
}

}  // namespace kestrin
