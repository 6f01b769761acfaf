/*
 * Builds the text from a path's PathSegment children alone, which is why a leading `::` and
 * generic arguments drop out. IdentAndTypesRenamer compares the result with type names such as
 * `Self`.
 */
#include "expand/path_to_string.h"

#include "item/ident.h"

namespace kestrin {

std::string path_to_string(const SyntaxTree& tree, NodeId path) {
  std::string out;
  size_t segments = 0;
  for (NodeId c : tree.children(path))
    if (tree.kind(c) == NodeKind::PathSegment) ++segments;
  // Only a first guess at the length; longer names make the string grow.
  out.reserve(5 * segments);
  bool first = true;
  for (NodeId seg : tree.children(path)) {
    if (tree.kind(seg) != NodeKind::PathSegment) continue;
    if (!first) out += "::";
    first = false;
    NodeId name = tree.child(seg, NodeKind::Name);
    // The separator is already written, so a nameless segment leaves an empty place.
    if (name == kNoNode) continue;
    const Node& n = tree.node(name);
    const TokenBuffer& toks = tree.tokens();
    // `$crate` is a `$` joint to an identifier: render both.
    for (uint32_t i = n.first; i < n.end; ++i) {
      if (toks[i].kind == TokenKind::Ident) out += printed_ident(toks, i);
      else if (toks[i].kind == TokenKind::Punct) out += toks[i].punct;
    }
  }
  return out;
}

}  // namespace kestrin
