// Types.
#include "syntax/parse_helpers.h"

namespace kestrin {

// Abi = `extern` STRING_LITERAL?
NodeId parse_abi(Parser& p) {
  Parser::Start s = p.start();
  if (!p.expect_keyword("extern")) return kNoNode;
  // A bare `extern` is complete on its own: the string is only taken when present, and both forms
  // finish as an Abi node.
  if (p.peek_string_literal()) p.bump();
  return p.finish(NodeKind::Abi, s);
}

// ReturnType = `->` Type
NodeId parse_return_type_with(Parser& p, bool allow_plus) {
  // Without `->` this returns kNoNode and records nothing, so a caller tells "no return type" from
  // a broken one by failed(), as parse_fn_ptr_rest does.
  if (!p.peek_punct("->")) return kNoNode;
  Parser::Start s = p.start();
  p.eat_punct("->");
  if (parse_type_with(p, allow_plus) == kNoNode) return kNoNode;
  return p.finish(NodeKind::ReturnType, s);
}

NodeId Parser::parse_return_type() { return parse_return_type_with(*this, true); }

// FnPtrParam = Attribute* ((Name | `_`) `:`)? Type | Attribute* `...`
static NodeId parse_fn_ptr_param(Parser& p) {
  Parser::Start s = p.start();
  p.parse_outer_attrs();
  if (p.eat_punct("...")) return p.finish(NodeKind::FnPtrParam, s);
  // A one-character test ignores what follows it, so ":" also matches the start of `::`. Without
  // the second test, the path type `a::B` would be read as a parameter named `a`.
  if (p.peek_ident() && p.peek_punct_at(p.ahead(1), ":") &&
      !p.peek_punct_at(p.ahead(1), "::")) {
    p.parse_name_any();
    p.eat_punct(":");
  }
  if (p.parse_type() == kNoNode) return kNoNode;
  return p.finish(NodeKind::FnPtrParam, s);
}

// FnPtrType = BoundLifetimes? `unsafe`? Abi? `fn`
//             `(` (FnPtrParam (`,` FnPtrParam)* `,`?)? `)` (`->` TypeNoBounds)?
// The cursor is past any BoundLifetimes, which `s` already covers.
static NodeId parse_fn_ptr_rest(Parser& p, Parser::Start s) {
  // The qualifier sets no flag; it is only consumed, and stays visible through the token range
  // that the node covers from `s`.
  p.eat_keyword("unsafe");
  if (p.peek_keyword("extern") && parse_abi(p) == kNoNode) return kNoNode;
  if (!p.expect_keyword("fn") || !p.enter_group(Delimiter::Paren))
    return kNoNode;
  // An empty list and a trailing comma both end the loop through at_end(). In `fn(u8 u8)` the
  // missing comma breaks out instead, and leave_group() then reports the second `u8`.
  while (!p.at_end()) {
    if (parse_fn_ptr_param(p) == kNoNode) return kNoNode;
    if (!p.eat_punct(",")) break;
  }
  if (!p.leave_group()) return kNoNode;
  // The result is not tested because kNoNode also means that there is no `->`; failed() on the
  // next line decides. Passing false leaves the `+` of `fn() -> A + B` to whoever called for the
  // type.
  parse_return_type_with(p, false);
  if (p.failed()) return kNoNode;
  return p.finish(NodeKind::FnPtrType, s);
}

// ParenType = `(` Type `)`; TupleType = `(` (Type `,`)* Type? `)`
static NodeId parse_paren_or_tuple_type(Parser& p) {
  Parser::Start s = p.start();
  p.enter_group(Delimiter::Paren);
  size_t count = 0;
  bool trailing_comma = false;
  while (!p.at_end()) {
    if (p.parse_type() == kNoNode) return kNoNode;
    ++count;
    trailing_comma = p.eat_punct(",");
    if (!trailing_comma) break;
  }
  if (!p.leave_group()) return kNoNode;
  // Only a single type without a comma is parenthesised: `(A)` has count 1 and no comma, `(A,)`
  // has count 1 and a comma, and `()` has count 0, so the last two are tuples.
  bool paren = count == 1 && !trailing_comma;
  return p.finish(paren ? NodeKind::ParenType : NodeKind::TupleType, s);
}

// ArrayType = `[` Type `;` Expr `]`; SliceType = `[` Type `]`
static NodeId parse_bracket_type(Parser& p) {
  Parser::Start s = p.start();
  p.enter_group(Delimiter::Bracket);
  if (p.parse_type() == kNoNode) return kNoNode;
  // The `;` settles the kind: with it a length expression must follow, without it the group must
  // end right after the element type.
  bool array = p.eat_punct(";");
  if (array && p.parse_expr() == kNoNode) return kNoNode;
  if (!p.leave_group()) return kNoNode;
  return p.finish(array ? NodeKind::ArrayType : NodeKind::SliceType, s);
}

// RefType = `&` Lifetime? `mut`? TypeNoBounds
static NodeId parse_ref_type(Parser& p) {
  Parser::Start s = p.start();
  p.bump();  // `&`
  if (p.peek_lifetime()) p.parse_lifetime();
  uint16_t flags = p.eat_keyword("mut") ? NodeFlags::Mut : 0;
  // The target takes no bounds, so in `&A + B` the reference ends after `A` and the `+` stays
  // unread.
  if (parse_type_with(p, false) == kNoNode) return kNoNode;
  return p.finish(NodeKind::RefType, s, flags);
}

// PtrType = `*` (`const` | `mut`) TypeNoBounds
static NodeId parse_ptr_type(Parser& p) {
  Parser::Start s = p.start();
  p.bump();  // `*`
  uint16_t flags = 0;
  if (p.eat_keyword("mut")) {
    flags = NodeFlags::Mut;
  } else if (!p.eat_keyword("const")) {
    // Both keywords have already failed to match, so the results are dropped. The calls only
    // collect names for the message "expected `const` or `mut`".
    Parser::Lookahead look(p);
    look.keyword("const");
    look.keyword("mut");
    return look.error();
  }
  if (parse_type_with(p, false) == kNoNode) return kNoNode;
  return p.finish(NodeKind::PtrType, s, flags);
}

// PathType = Path; MacroType = Path `!` DelimitedGroup;
// a bare trait object `Path + Bound ...` where `+` is allowed.
static NodeId parse_path_like_type(Parser& p, bool allow_plus) {
  Parser::Start s = p.start();
  if (p.parse_path(Parser::PathStyle::Type) == kNoNode) return kNoNode;
  // Only a `!` followed by a visible group makes a macro type. Any other `!` is left unread and
  // the path stands as a type by itself.
  if (p.peek_punct("!") && !p.peek_punct("!=") &&
      (p.peek_group(Delimiter::Paren, 1) || p.peek_group(Delimiter::Brace, 1) ||
       p.peek_group(Delimiter::Bracket, 1))) {
    p.bump();
    // One bump takes the whole delimited group, since bump() moves by token tree; the macro's
    // arguments are not parsed here.
    p.bump();
    return p.finish(NodeKind::MacroType, s);
  }
  if (allow_plus && p.peek_punct("+")) {
    // The path was read before the `+` showed that it is a bound. It is wrapped as the first
    // TraitBound, and the bounds list then goes on from the same start, so that it includes this
    // one.
    p.finish(NodeKind::TraitBound, s);
    if (parse_bounds_from(p, s, true, true) == kNoNode) return kNoNode;
    return p.finish(NodeKind::TraitObjectType, s);
  }
  return p.finish(NodeKind::PathType, s);
}

// `for<'a>` leads either a function pointer or a bare trait object
// (`for<'a> Fn(&'a u8)`).
static NodeId parse_for_type(Parser& p, bool allow_plus) {
  Parser::Start s = p.start();
  if (p.parse_bound_lifetimes() == kNoNode) return kNoNode;
  // `s` was taken before `for`, so the function pointer node also covers the bound lifetimes.
  if (p.peek_keyword("fn") || p.peek_keyword("unsafe") ||
      p.peek_keyword("extern"))
    return parse_fn_ptr_rest(p, s);
  if (p.parse_path(Parser::PathStyle::Type) == kNoNode) return kNoNode;
  p.finish(NodeKind::TraitBound, s);
  // After `for<...>` a path is a trait object even with no `+` behind it; allow_plus only decides
  // whether further bounds may join.
  if (parse_bounds_from(p, s, allow_plus, true) == kNoNode) return kNoNode;
  return p.finish(NodeKind::TraitObjectType, s);
}

// ImplTraitType = `impl` Bounds; TraitObjectType = `dyn` Bounds
static NodeId parse_bounds_type(Parser& p, NodeKind kind, bool allow_plus) {
  Parser::Start s = p.start();
  p.bump();  // `impl` / `dyn`
  // The bounds get their own start behind the keyword, while the finished type still begins at
  // `impl` or `dyn`.
  Parser::Start b = p.start();
  if (!peek_bound_start(p)) return p.fail("expected trait bound");
  if (parse_bounds_from(p, b, allow_plus, false) == kNoNode) return kNoNode;
  return p.finish(kind, s);
}

// GroupType = an invisible group holding a Type
static NodeId parse_group_type(Parser& p) {
  Parser::Start s = p.start();
  p.enter_group(Delimiter::None);
  // Inside the group `+` is allowed again, whatever the caller of parse_type_with asked for: the
  // group's end bounds the type, so a `+` in it cannot be taken for one outside.
  if (p.parse_type() == kNoNode || !p.leave_group()) return kNoNode;
  return p.finish(NodeKind::GroupType, s);
}

// Type = PathType | MacroType | RefType | PtrType | ArrayType | SliceType
//      | TupleType | ParenType | FnPtrType | ImplTraitType
//      | TraitObjectType | NeverType | InferType | GroupType
NodeId parse_type_with(Parser& p, bool allow_plus) {
  // Nested types come back through this function, so this one guard limits the depth of them all,
  // parse_type() and parse_type_no_bounds() included.
  Parser::DepthGuard guard(p);
  if (!guard.ok()) return kNoNode;
  Parser::Start s = p.start();
  if (p.peek_group(Delimiter::None)) return parse_group_type(p);
  if (p.peek_group(Delimiter::Paren)) return parse_paren_or_tuple_type(p);
  if (p.peek_group(Delimiter::Bracket)) return parse_bracket_type(p);
  if (p.peek_punct("&")) return parse_ref_type(p);
  if (p.peek_punct("*")) return parse_ptr_type(p);
  if (p.peek_punct("!")) {
    p.bump();
    return p.finish(NodeKind::NeverType, s);
  }
  // `_` arrives as an identifier token, not as punctuation, hence the keyword test.
  if (p.peek_keyword("_")) {
    p.bump();
    return p.finish(NodeKind::InferType, s);
  }
  if (p.peek_keyword("impl"))
    return parse_bounds_type(p, NodeKind::ImplTraitType, allow_plus);
  if (p.peek_keyword("dyn")) {
    // In 2015 code `dyn` may be a plain path segment (`dyn::Thing`).
    p.bump();
    // The cursor is moved past `dyn` only to look at what follows. The rewind must come before
    // either reading, because parse_bounds_type consumes `dyn` itself and the path reading needs
    // it as its first segment.
    bool object = peek_bound_start(p) && !p.peek_punct("::");
    p.rewind(s);
    if (object)
      return parse_bounds_type(p, NodeKind::TraitObjectType, allow_plus);
  }
  if (p.peek_keyword("for") && p.peek_punct_at(p.ahead(1), "<"))
    return parse_for_type(p, allow_plus);
  if (p.peek_keyword("fn") || p.peek_keyword("unsafe") ||
      p.peek_keyword("extern"))
    return parse_fn_ptr_rest(p, s);
  if (p.peek_punct("?")) {
    // A bare `?Sized + Trait` object is rejected; report it as a type.
    return p.fail("expected type");
  }
  if (peek_path_start(p)) return parse_path_like_type(p, allow_plus);
  return p.fail("expected type");
}

NodeId Parser::parse_type() { return parse_type_with(*this, true); }
NodeId Parser::parse_type_no_bounds() { return parse_type_with(*this, false); }

}  // namespace kestrin
