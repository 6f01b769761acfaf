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

namespace {

class LifetimeEraser final : public ImplTraitEraser {
 public:
  explicit LifetimeEraser(const std::vector<std::string_view>& lifetimes)
      : lifetimes_(lifetimes) {}
  // The identifier of a lifetime `'a` comes after its joint `'`.
  void visit_ident(const SyntaxTree& tree, uint32_t token,
                   Rewrites& rw) override {
    const TokenBuffer& t = tree.tokens();
    if (token == 0 || !t.is_punct(token - 1, '\'')) return;
    std::string_view name = t.text(token);
    for (std::string_view l : lifetimes_) {
      if (l != name) continue;
      TokenBuffer infer;
      infer.push_ident("_", false, t[token].span);
      rw.replace_range(token, token + 1, infer);
      return;
    }
  }

 private:
  const std::vector<std::string_view>& lifetimes_;
};

// Whether the type holds a fn pointer or `Fn(..)` arguments, where an
// elided lifetime is one bound there.
bool binds_elided_lifetimes(const SyntaxTree& tree, NodeId type) {
  std::vector<NodeId> pending{type};
  while (!pending.empty()) {
    NodeId id = pending.back();
    pending.pop_back();
    NodeKind k = tree.kind(id);
    if (k == NodeKind::FnPtrType || k == NodeKind::ParenArgs) return true;
    for (NodeId c : tree.children(id)) pending.push_back(c);
  }
  return false;
}

}  // namespace

TokenBuffer erase_for_binding(const SyntaxTree& tree, NodeId type,
                              const std::vector<std::string_view>& lifetimes) {
  if (lifetimes.empty() || binds_elided_lifetimes(tree, type))
    return erase_impl_trait(tree, type);
  Rewrites copy;
  LifetimeEraser eraser(lifetimes);
  eraser.visit(tree, type, copy);
  TokenBuffer out;
  print_node(tree, type, &copy, out);
  return out;
}

}  // namespace kestrin
