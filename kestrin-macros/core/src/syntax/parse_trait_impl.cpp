// Traits, trait aliases and impl blocks.
#include "syntax/parse_item_kinds.h"

namespace kestrin {

// TraitItem = `unsafe`? `auto`? `trait` Name Generics? (`:` Bounds)?
//             WhereClause? `{` InnerAttribute* Item* `}`
// TraitAliasItem = `trait` Name Generics? `=` Bounds WhereClause? `;`
NodeId parse_trait_item(Parser& p, Parser::Start s) {
  uint16_t flags = 0;
  if (p.eat_keyword("unsafe")) flags |= NodeFlags::Unsafe;
  if (p.eat_keyword("auto")) flags |= NodeFlags::Auto;
  if (!p.expect_keyword("trait") || p.parse_name() == kNoNode) return kNoNode;
  p.parse_generics();
  if (p.failed()) return kNoNode;
  if (p.eat_punct("=")) {
    Parser::Start b = p.start();
    if (parse_bounds_from(p, b, true, false) == kNoNode) return kNoNode;
    p.parse_where_clause();
    if (p.failed() || !p.expect_punct(";")) return kNoNode;
    return p.finish(NodeKind::TraitAliasItem, s);
  }
  if (p.eat_punct(":")) {
    Parser::Start b = p.start();
    if (parse_bounds_from(p, b, true, false) == kNoNode) return kNoNode;
  }
  p.parse_where_clause();
  if (p.failed() || !parse_item_body(p)) return kNoNode;
  return p.finish(NodeKind::TraitItem, s, flags);
}

// Does `impl <` open generic parameters, rather than a qualified self type
// `impl <T as Trait>::X {}`?
static bool peek_impl_generics(const Parser& p) {
  if (!p.peek_punct("<")) return false;
  if (p.peek_punct_at(p.ahead(1), ">") || p.peek_punct_at(p.ahead(1), "#") ||
      p.peek_lifetime(1) || p.peek_keyword("const", 1))
    return true;
  if (!p.peek_ident(1)) return false;
  uint32_t after = p.ahead(2);
  return p.peek_punct_at(after, ":") || p.peek_punct_at(after, ",") ||
         p.peek_punct_at(after, ">") || p.peek_punct_at(after, "=");
}

// ImplItem = `unsafe`? `impl` Generics? `const`? `!`? (Type `for`)? Type
//            WhereClause? `{` InnerAttribute* Item* `}`
NodeId parse_impl_item(Parser& p, Parser::Start s) {
  uint16_t flags = 0;
  if (p.eat_keyword("unsafe")) flags |= NodeFlags::Unsafe;
  if (!p.expect_keyword("impl")) return kNoNode;
  if (peek_impl_generics(p) && p.parse_generics() == kNoNode) return kNoNode;
  if (p.peek_keyword("const") && !p.peek_group(Delimiter::Brace, 1))
    p.bump();  // `impl const Trait for T`
  // `impl !Trait for T`; a `!` before the braces is the never type.
  if (p.peek_punct("!") && !p.peek_group(Delimiter::Brace, 1)) {
    p.bump();
    flags |= NodeFlags::Negative;
  }
  if (p.parse_type() == kNoNode) return kNoNode;
  if (p.eat_keyword("for") && p.parse_type() == kNoNode) return kNoNode;
  p.parse_where_clause();
  if (p.failed() || !parse_item_body(p)) return kNoNode;
  return p.finish(NodeKind::ImplItem, s, flags);
}

}  // namespace kestrin
