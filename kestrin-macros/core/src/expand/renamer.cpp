#include "expand/renamer.h"

#include "expand/path_to_string.h"

namespace kestrin {

void IdentAndTypesRenamer::visit_ident(const SyntaxTree& tree, uint32_t token,
                                       Rewrites& rw) {
  Ident current = Ident::from_token(tree.tokens(), token);
  bool replaced = false;
  // Every pair is tried, each against the identifier as replaced so far.
  for (const auto& [from, to] : ident_replacements) {
    if (current.printed() == from.printed()) {
      current = to;
      replaced = true;
    }
  }
  if (!replaced) return;
  TokenBuffer with;
  with.push_ident(current.name, current.raw, current.span);
  rw.replace_range(token, token + 1, with);
}

void IdentAndTypesRenamer::visit_type(const SyntaxTree& tree, NodeId id,
                                      Rewrites& rw) {
  NodeRef current{&tree, id};
  bool replaced = false;
  for (const auto& [name, type] : type_replacements) {
    if (current.tree->kind(current.id) != NodeKind::PathType) continue;
    NodeId path = current.tree->child(current.id, NodeKind::Path);
    if (path != kNoNode && path_to_string(*current.tree, path) == name) {
      current = type;
      replaced = true;
    }
  }
  if (!replaced) return;
  TokenBuffer with;
  print_node(*current.tree, current.id, nullptr, with);
  const Node& n = tree.node(id);
  rw.replace_range(n.first, n.end, with);
}

}  // namespace kestrin
