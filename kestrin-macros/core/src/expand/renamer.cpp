/*
 * Records replacements for identifiers and types in a Rewrites, leaving the tree itself alone.
 * `visit` runs the inherited walk, which reaches visit_ident and visit_type, and then scans macro
 * invocations separately. Single identifiers from both passes go through `replacement`, so the
 * same rules hold inside and outside macros.
 */
#include "expand/renamer.h"

#include "expand/path_to_string.h"

namespace kestrin {
namespace {

// Is token `i` followed by `::`? Then it starts a path (a module, a type),
// never a local variable.
bool starts_path(const TokenBuffer& toks, uint32_t i) {
  // The first colon must be Joint, so two colons written apart do not count as `::`.
  return i + 2 < toks.size() && toks.is_punct(i + 1, ':') &&
         toks[i + 1].spacing == Spacing::Joint && toks.is_punct(i + 2, ':');
}

// The path of path type `type` as an expression path: `::` before the
// generic arguments of each segment (`a::T<u8>` becomes `a::T::<u8>`).
void emit_expr_path(const SyntaxTree& tree, NodeId type, TokenBuffer& out) {
  const Node& n = tree.node(type);
  NodeId path = tree.child(type, NodeKind::Path);
  // `pos` marks what is printed so far. For `A<u8>::B<u16>` the pieces are `A`, `::`, `<u8>::B`,
  // `::` and, after the loop, `<u16>`.
  uint32_t pos = n.first;
  if (path != kNoNode) {
    for (NodeId seg : tree.children(path)) {
      if (tree.kind(seg) != NodeKind::PathSegment) continue;
      NodeId args = tree.child(seg, NodeKind::GenericArgs);
      if (args == kNoNode) continue;
      uint32_t open = tree.node(args).first;
      if (tree.tokens().is_punct(open, ':')) continue;  // already `::<`
      print_range(tree, pos, open, nullptr, out);
      SpanId at = tree.tokens()[open].span;
      out.push_punct(':', Spacing::Joint, at);
      out.push_punct(':', Spacing::Alone, at);
      pos = open;
    }
  }
  print_range(tree, pos, n.end, nullptr, out);
}

bool is_macro_call(NodeKind k) {
  return k == NodeKind::MacroExpr || k == NodeKind::MacroStmt ||
         k == NodeKind::MacroType || k == NodeKind::MacroPat ||
         k == NodeKind::MacroItem;
}

}  // namespace

void IdentAndTypesRenamer::visit(const SyntaxTree& tree, NodeId id,
                                 Rewrites& rw) {
  MutVisitor::visit(tree, id, rw);
  rename_macro_tokens(tree, id, rw);
}

bool IdentAndTypesRenamer::replacement(const SyntaxTree& tree, uint32_t token,
                                       TokenBuffer& with) const {
  const TokenBuffer& toks = tree.tokens();
  Ident current = Ident::from_token(toks, token);
  // Type names are tried before the path check below, because `Self` in `Self::new()` does start a
  // path and must still be replaced. The first match wins.
  for (const auto& [name, type] : type_replacements) {
    if (current.raw || current.name != name) continue;
    emit_expr_path(*type.tree, type.id, with);
    return true;
  }
  if (starts_path(toks, token)) return false;
  bool replaced = false;
  // Every pair is tried, each against the identifier as replaced so far.
  for (const auto& [from, to] : ident_replacements) {
    // Pairs therefore chain in list order: with (a, b) before (b, c), `a` becomes `c`; in the
    // opposite order it ends as `b`.
    if (current.printed() == from.printed()) {
      current = to;
      replaced = true;
    }
  }
  if (replaced) with.push_ident(current.name, current.raw, current.span);
  return replaced;
}

void IdentAndTypesRenamer::visit_ident(const SyntaxTree& tree, uint32_t token,
                                       Rewrites& rw) {
  TokenBuffer with;
  if (replacement(tree, token, with)) rw.replace_range(token, token + 1, with);
}

void IdentAndTypesRenamer::visit_type(const SyntaxTree& tree, NodeId id,
                                      Rewrites& rw) {
  NodeRef current{&tree, id};
  bool replaced = false;
  for (const auto& [name, type] : type_replacements) {
    // `current` may already point into another tree after a replacement, so kind and path are read
    // through `current.tree`, not `tree`.
    if (current.tree->kind(current.id) != NodeKind::PathType) continue;
    NodeId path = current.tree->child(current.id, NodeKind::Path);
    // The whole path must match: `Self::Item` does not equal the name `Self`, so that type is
    // walked instead.
    if (path != kNoNode && path_to_string(*current.tree, path) == name) {
      current = type;
      replaced = true;
    }
  }
  if (!replaced) {
    walk(tree, id, rw);
    return;
  }
  TokenBuffer with;
  print_node(*current.tree, current.id, nullptr, with);
  const Node& n = tree.node(id);
  rw.replace_range(n.first, n.end, with);
}

// The walk passes over the token groups of macro invocations; their
// identifiers are renamed here, token by token, with the same rules.
void IdentAndTypesRenamer::rename_macro_tokens(const SyntaxTree& tree,
                                               NodeId id, Rewrites& rw) {
  Vec<NodeId> pending{id};
  const TokenBuffer& toks = tree.tokens();
  while (!pending.empty()) {
    NodeId node = pending.back();
    pending.pop_back();
    if (!is_macro_call(tree.kind(node))) {
      for (NodeId c : tree.children(node)) pending.push_back(c);
      continue;
    }
    // Scanning starts after the macro's path, so the macro's own name is never renamed. In
    // `format!("{}", self.0)` it skips `!`, stops at the parenthesis and then tests the tokens
    // inside.
    NodeId path = tree.child(node, NodeKind::Path);
    uint32_t from =
        path != kNoNode ? tree.node(path).end : tree.node(node).first;
    uint32_t end = tree.node(node).end;
    while (from < end && toks[from].kind != TokenKind::Open) ++from;
    if (from >= end) continue;
    // `match` is the index of the closing token. The scan is linear, so identifiers in nested
    // groups are covered without descending into them.
    for (uint32_t i = from + 1; i < toks[from].match; ++i) {
      if (toks[i].kind != TokenKind::Ident) continue;
      TokenBuffer with;
      if (replacement(tree, i, with)) rw.replace_range(i, i + 1, with);
    }
  }
}

}  // namespace kestrin
