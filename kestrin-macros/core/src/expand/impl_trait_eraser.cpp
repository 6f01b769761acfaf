/*
 * Copies a type while writing `_` for each `impl Trait` the visitor meets and for chosen lifetime
 * names. erase_impl_trait fills the eraser's names first and its kept ranges second, since
 * visit_ident consults both during the visit. The visits only record replacements in a Rewrites,
 * which print_node applies as it prints, so the tree stays unchanged.
 */
#include "expand/impl_trait_eraser.h"

#include <algorithm>

namespace kestrin {
namespace {

// The ranges of `id` and its descendants where a lifetime is kept.
void collect_kept(const SyntaxTree& tree, NodeId id,
                  Vec<std::pair<uint32_t, uint32_t>>& out) {
  NodeKind k = tree.kind(id);
  if (k == NodeKind::FnPtrType || k == NodeKind::ParenArgs) {
    // The range covers everything nested below, so the descent can stop here.
    out.emplace_back(tree.node(id).first, tree.node(id).end);
    return;
  }
  for (NodeId c : tree.children(id)) collect_kept(tree, c, out);
}

}  // namespace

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

void ImplTraitEraser::visit_ident(const SyntaxTree& tree, uint32_t token,
                                  Rewrites& rw) {
  const TokenBuffer& toks = tree.tokens();
  // Token 0 has no predecessor, so it is ruled out before `token - 1` can wrap around. The quote
  // itself stays: in `'a` only `a` is replaced, giving `'_`.
  if (token == 0 || !toks.is_punct(token - 1, '\'')) return;
  std::string_view name = toks.text(toks[token]);
  if (std::find(lifetimes.begin(), lifetimes.end(), name) == lifetimes.end())
    return;
  for (const auto& [first, end] : kept)
    if (token >= first && token < end) return;
  TokenBuffer infer;
  infer.push_ident("_", false, toks[token].span);
  rw.replace_range(token, token + 1, infer);
}

TokenBuffer erase_impl_trait(const SyntaxTree& tree, NodeId type,
                             NodeId generics) {
  Rewrites copy;
  ImplTraitEraser eraser;
  if (generics != kNoNode) {
    const TokenBuffer& toks = tree.tokens();
    for (NodeId param : tree.children(generics)) {
      if (tree.kind(param) != NodeKind::LifetimeParam) continue;
      NodeId lt = tree.child(param, NodeKind::Lifetime);
      if (lt == kNoNode) continue;
      // A lifetime is a quote followed by its name: starting at token 7, the name is token 8.
      uint32_t ident = tree.node(lt).first + 1;
      if (ident < tree.node(lt).end && toks[ident].kind == TokenKind::Ident)
        eraser.lifetimes.emplace_back(toks.text(toks[ident]));
    }
    if (!eraser.lifetimes.empty()) collect_kept(tree, type, eraser.kept);
  }
  eraser.visit(tree, type, copy);
  TokenBuffer out;
  print_node(tree, type, &copy, out);
  return out;
}

}  // namespace kestrin
