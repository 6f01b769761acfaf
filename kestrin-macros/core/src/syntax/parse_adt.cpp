// Structs, unions and enums with their fields and variants.
#include "syntax/parse_item_kinds.h"

namespace kestrin {

// FieldDef (named) = Attribute* Visibility? Name `:` Type
// FieldDef (tuple) = Attribute* Visibility? Type
static NodeId parse_field_def(Parser& p, bool named) {
  Parser::Start s = p.start();
  p.parse_outer_attrs();
  p.parse_visibility();
  if (p.failed()) return kNoNode;
  if (named && (p.parse_name() == kNoNode || !p.expect_punct(":")))
    return kNoNode;
  if (p.parse_type() == kNoNode) return kNoNode;
  return p.finish(NodeKind::FieldDef, s);
}

// NamedFields = `{` (FieldDef (`,` FieldDef)* `,`?)? `}`
// TupleFields = `(` (FieldDef (`,` FieldDef)* `,`?)? `)`
static NodeId parse_fields(Parser& p, bool named) {
  Parser::Start s = p.start();
  if (!p.enter_group(named ? Delimiter::Brace : Delimiter::Paren))
    return kNoNode;
  while (!p.at_end()) {
    if (parse_field_def(p, named) == kNoNode) return kNoNode;
    if (!p.eat_punct(",")) break;
  }
  if (!p.leave_group()) return kNoNode;
  return p.finish(named ? NodeKind::NamedFields : NodeKind::TupleFields, s);
}

// Name Generics? WhereClause?, the head shared by structs, unions, enums.
static bool parse_adt_head(Parser& p) {
  p.bump();  // `struct` / `union` / `enum`
  if (p.parse_name() == kNoNode) return false;
  p.parse_generics();
  if (p.failed()) return false;
  p.parse_where_clause();
  return !p.failed();
}

// StructItem = `struct` Name Generics? (WhereClause? NamedFields
//            | TupleFields WhereClause? `;` | WhereClause? `;`)
NodeId parse_struct_item(Parser& p, Parser::Start s) {
  if (!parse_adt_head(p)) return kNoNode;
  if (p.peek_group(Delimiter::Brace)) {
    if (parse_fields(p, true) == kNoNode) return kNoNode;
  } else if (p.peek_group(Delimiter::Paren)) {
    if (parse_fields(p, false) == kNoNode) return kNoNode;
    p.parse_where_clause();
    if (p.failed() || !p.expect_punct(";")) return kNoNode;
  } else if (!p.eat_punct(";")) {
    Parser::Lookahead look(p);
    look.keyword("where");
    look.group(Delimiter::Brace);
    look.group(Delimiter::Paren);
    look.punct(";");
    return look.error();
  }
  return p.finish(NodeKind::StructItem, s);
}

// UnionItem = `union` Name Generics? WhereClause? NamedFields
NodeId parse_union_item(Parser& p, Parser::Start s) {
  if (!parse_adt_head(p) || parse_fields(p, true) == kNoNode) return kNoNode;
  return p.finish(NodeKind::UnionItem, s);
}

// Variant = Attribute* Visibility? Name (NamedFields | TupleFields)?
//           (`=` Expr)?
static NodeId parse_variant(Parser& p) {
  Parser::Start s = p.start();
  p.parse_outer_attrs();
  p.parse_visibility();
  if (p.failed() || p.parse_name() == kNoNode) return kNoNode;
  if (p.peek_group(Delimiter::Brace) && parse_fields(p, true) == kNoNode)
    return kNoNode;
  if (p.peek_group(Delimiter::Paren) && parse_fields(p, false) == kNoNode)
    return kNoNode;
  if (p.eat_punct("=") && p.parse_expr() == kNoNode) return kNoNode;
  return p.finish(NodeKind::Variant, s);
}

// EnumItem = `enum` Name Generics? WhereClause?
//            `{` (Variant (`,` Variant)* `,`?)? `}`
NodeId parse_enum_item(Parser& p, Parser::Start s) {
  if (!parse_adt_head(p) || !p.enter_group(Delimiter::Brace)) return kNoNode;
  while (!p.at_end()) {
    if (parse_variant(p) == kNoNode) return kNoNode;
    if (!p.eat_punct(",")) break;
  }
  if (!p.leave_group()) return kNoNode;
  return p.finish(NodeKind::EnumItem, s);
}

}  // namespace kestrin
