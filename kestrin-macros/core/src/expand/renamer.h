// Renames identifiers and the `Self` type inside an expression: how `self`
// and `Self` in custom field values keep working inside a nested function
// that receives the receiver as `_self` and has no `Self` of its own.
#pragma once

#include <string>
#include <utility>

#include "base/vec.h"
#include "item/ident.h"
#include "syntax/tree.h"

namespace kestrin {

class IdentAndTypesRenamer : public MutVisitor {
 public:
  // (type name text, path type): a path type that renders as the text is
  // replaced by a copy of the path type. A name of one identifier (`Self`)
  // is also replaced where it starts a path (`Self::new()`, `Self { .. }`),
  // by the type's path written for an expression (`a::T::<u8>::new()`).
  Vec<std::pair<std::string, NodeRef>> type_replacements;
  // (from, to): an identifier with the text of `from` becomes a copy of
  // `to`, span included; never one that starts a path (`self::CONST`).
  Vec<std::pair<Ident, Ident>> ident_replacements;

  // The visitor's walk, then the tokens of every macro invocation in the
  // expression (which the walk does not enter): `format!("{}", self.0)`
  // reads `_self` too. Hides MutVisitor::visit for callers that hold a
  // renamer, which is how the renamer is applied.
  void visit(const SyntaxTree& tree, NodeId id, Rewrites& rw);

  void visit_ident(const SyntaxTree& tree, uint32_t token,
                   Rewrites& rw) override;
  // A type that is exactly a named path is replaced whole; any other type
  // is walked, so that `&Self` and `Vec<Self>` are renamed inside.
  void visit_type(const SyntaxTree& tree, NodeId id, Rewrites& rw) override;

 private:
  // The replacement of identifier token `token`, if any.
  bool replacement(const SyntaxTree& tree, uint32_t token,
                   TokenBuffer& with) const;
  void rename_macro_tokens(const SyntaxTree& tree, NodeId id, Rewrites& rw);
};

}  // namespace kestrin
