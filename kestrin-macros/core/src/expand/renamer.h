// Renames identifiers and whole path types inside an expression: how `self`
// and `Self` in custom field values keep working inside a nested function
// that receives the receiver as `_self`.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "expand/ident.h"
#include "syntax/tree.h"

namespace kestrin {

class IdentAndTypesRenamer : public MutVisitor {
 public:
  // (type name text, path type): a path type that renders as the text is
  // replaced by a copy of the path type.
  std::vector<std::pair<std::string, NodeRef>> type_replacements;
  // (from, to): an identifier with the text of `from` becomes a copy of
  // `to`, span included.
  std::vector<std::pair<Ident, Ident>> ident_replacements;

  void visit_ident(const SyntaxTree& tree, uint32_t token,
                   Rewrites& rw) override;
  // Replaces only a type that is exactly a named path, and never walks
  // into a type's parts.
  void visit_type(const SyntaxTree& tree, NodeId id, Rewrites& rw) override;
};

}  // namespace kestrin
