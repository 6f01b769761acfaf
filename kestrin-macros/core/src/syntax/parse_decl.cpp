// Declarations: type aliases, constants, statics, modules, `use`,
// `extern crate` and extern blocks.
#include "syntax/parse_item_kinds.h"

namespace kestrin {

// TypeAliasItem = `type` Name Generics? (`:` Bounds)? WhereClause?
//                 (`=` Type)? WhereClause? `;`
NodeId parse_type_alias_item(Parser& p, Parser::Start s) {
  // The caller has already recognised the keyword. It also passes the start, so the node can cover
  // tokens read before `type`.
  p.bump();  // `type`
  if (p.parse_name() == kNoNode) return kNoNode;
  // Generics and where clauses are optional, so a missing one is no error: `failed()` is tested
  // instead of the returned node.
  p.parse_generics();
  if (p.failed()) return kNoNode;
  if (p.eat_punct(":")) {
    Parser::Start b = p.start();
    if (parse_bounds_from(p, b, true, false) == kNoNode) return kNoNode;
  }
  p.parse_where_clause();
  if (p.failed()) return kNoNode;
  if (p.eat_punct("=") && p.parse_type() == kNoNode) return kNoNode;
  // The clause may stand on either side of the type: `type A<T> where T: B = C;` or `type A<T> = C
  // where T: B;`.
  p.parse_where_clause();
  if (p.failed() || !p.expect_punct(";")) return kNoNode;
  return p.finish(NodeKind::TypeAliasItem, s);
}

// ConstItem = `const` (Name | `_`) Generics? (`:` Type)? (`=` Expr)?
//             WhereClause? `;`
NodeId parse_const_item(Parser& p, Parser::Start s) {
  p.bump();  // `const`
  // `const _: T = e;` takes the underscore as a bare token, so the item gets no Name node; code
  // that looks for one must allow for that.
  if (p.peek_keyword("_")) {
    p.bump();
  } else if (p.parse_name() == kNoNode) {
    return kNoNode;
  }
  p.parse_generics();
  if (p.failed()) return kNoNode;
  // Type and value are each optional here, so `const N: u8;`, as a trait declares it, parses as
  // well.
  if (p.eat_punct(":") && p.parse_type() == kNoNode) return kNoNode;
  if (p.eat_punct("=") && p.parse_expr() == kNoNode) return kNoNode;
  p.parse_where_clause();
  if (p.failed() || !p.expect_punct(";")) return kNoNode;
  return p.finish(NodeKind::ConstItem, s);
}

// StaticItem = (`unsafe` | `safe`)? `static` `mut`? Name `:` Type
//              (`=` Expr)? `;`
NodeId parse_static_item(Parser& p, Parser::Start s) {
  uint16_t flags = 0;
  if (p.eat_keyword("unsafe")) flags |= NodeFlags::Unsafe;
  if (p.eat_keyword("safe")) flags |= NodeFlags::Safe;
  // Qualifiers may come before the keyword, so it is checked here and not simply skipped as
  // `const` is above.
  if (!p.expect_keyword("static")) return kNoNode;
  if (p.eat_keyword("mut")) flags |= NodeFlags::Mut;
  if (p.parse_name() == kNoNode || !p.expect_punct(":") ||
      p.parse_type() == kNoNode)
    return kNoNode;
  if (p.eat_punct("=") && p.parse_expr() == kNoNode) return kNoNode;
  if (!p.expect_punct(";")) return kNoNode;
  return p.finish(NodeKind::StaticItem, s, flags);
}

// ModItem = `unsafe`? `mod` Name (`;` | `{` InnerAttribute* Item* `}`)
NodeId parse_mod_item(Parser& p, Parser::Start s) {
  uint16_t flags = p.eat_keyword("unsafe") ? NodeFlags::Unsafe : 0;
  if (!p.expect_keyword("mod") || p.parse_name() == kNoNode) return kNoNode;
  // `mod a;` ends at the semicolon; without one, a body in braces must follow.
  if (!p.eat_punct(";") && !parse_item_body(p)) return kNoNode;
  return p.finish(NodeKind::ModItem, s, flags);
}

// UseTree = (Path? `::`)? (`*` | `{` (UseTree (`,` UseTree)* `,`?)? `}`)
//         | Path (`as` (Name | `_`))?
static NodeId parse_use_tree(Parser& p) {
  // Braces nest, as in `a::{b::{c, d}}`, and each level recurses into this function; the guard
  // bounds that depth.
  Parser::DepthGuard guard(p);
  if (!guard.ok()) return kNoNode;
  Parser::Start s = p.start();
  bool glob_or_group = p.peek_punct("*") || p.peek_group(Delimiter::Brace);
  // `::` is two punctuation tokens, so what follows it is two trees ahead. Only `::*` and `::{`
  // are taken here; in `::a::b` the leading `::` is left for `parse_path`.
  if (!glob_or_group && p.peek_punct("::") &&
      (p.peek_punct_at(p.ahead(2), "*") ||
       p.peek_group(Delimiter::Brace, 2))) {
    p.eat_punct("::");  // `use ::{a, b}` / `use ::*`
    glob_or_group = true;
  }
  if (!glob_or_group) {
    if (p.parse_path(Parser::PathStyle::Mod) == kNoNode) return kNoNode;
    if (p.eat_keyword("as")) {
      // Any identifier is accepted, keywords included, which is what lets `use a::B as _;`
      // through.
      if (p.parse_name_any() == kNoNode) return kNoNode;
      return p.finish(NodeKind::UseTree, s);
    }
    // For `a::{b, c}` the path must stop after `a`. A `::` still standing here therefore leads to
    // `*` or a brace group, and without one the path is the whole tree.
    if (!p.peek_punct("::")) return p.finish(NodeKind::UseTree, s);
    p.eat_punct("::");
  }
  if (p.eat_punct("*")) return p.finish(NodeKind::UseTree, s);
  if (!p.enter_group(Delimiter::Brace)) {
    return kNoNode;
  }
  // `{}` skips the loop, and a trailing comma ends it through `at_end`.
  while (!p.at_end()) {
    if (parse_use_tree(p) == kNoNode) return kNoNode;
    if (!p.eat_punct(",")) break;
  }
  if (!p.leave_group()) return kNoNode;
  return p.finish(NodeKind::UseTree, s);
}

// UseItem = `use` UseTree `;`
NodeId parse_use_item(Parser& p, Parser::Start s) {
  p.bump();  // `use`
  if (parse_use_tree(p) == kNoNode || !p.expect_punct(";")) return kNoNode;
  return p.finish(NodeKind::UseItem, s);
}

// ExternCrateItem = `extern` `crate` (Name | `self`) (`as` (Name | `_`))? `;`
NodeId parse_extern_crate_item(Parser& p, Parser::Start s) {
  // Both words are skipped unchecked, so the caller must have seen `extern crate` already.
  p.bump();  // `extern`
  p.bump();  // `crate`
  // `extern crate self as name;` is valid, and `self` is a keyword that `parse_name` would refuse.
  if (p.parse_name_any() == kNoNode) return kNoNode;
  if (p.eat_keyword("as") && p.parse_name_any() == kNoNode) return kNoNode;
  if (!p.expect_punct(";")) return kNoNode;
  return p.finish(NodeKind::ExternCrateItem, s);
}

// ExternBlockItem = `unsafe`? Abi `{` InnerAttribute* Item* `}`
NodeId parse_extern_block_item(Parser& p, Parser::Start s) {
  uint16_t flags = p.eat_keyword("unsafe") ? NodeFlags::Unsafe : 0;
  if (parse_abi(p) == kNoNode || !parse_item_body(p)) return kNoNode;
  return p.finish(NodeKind::ExternBlockItem, s, flags);
}

}  // namespace kestrin
