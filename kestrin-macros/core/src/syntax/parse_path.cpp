// Paths and generic arguments.
#include "syntax/parse_helpers.h"

namespace kestrin {

bool peek_path_segment_ident(const Parser& p, uint32_t n) {
  if (!p.peek_ident(n)) return false;
  if (p.peek_nonkeyword_ident(n)) return true;
  for (std::string_view kw :
       {"self", "Self", "super", "crate", "async", "await", "dyn", "try"})
    if (p.peek_ident(kw, n)) return true;
  return false;
}

bool peek_path_start(const Parser& p) {
  return p.peek_punct("::") || p.peek_punct("<") || peek_path_segment_ident(p);
}

// Is a `<` at the cursor the start of generic arguments (and not `<=`,
// `<-` or `<<=`)?
static bool peek_generic_open(const Parser& p) {
  return p.peek_punct("<") && !p.peek_punct("<=") && !p.peek_punct("<-");
}

// ParenArgs = `(` (Type (`,` Type)* `,`?)? `)` (`->` TypeNoBounds)?
static NodeId parse_paren_args(Parser& p) {
  Parser::Start s = p.start();
  if (!p.enter_group(Delimiter::Paren)) return kNoNode;
  while (!p.at_end()) {
    if (p.parse_type() == kNoNode) return kNoNode;
    if (!p.eat_punct(",")) break;
  }
  if (!p.leave_group()) return kNoNode;
  parse_return_type_with(p, false);
  if (p.failed()) return kNoNode;
  return p.finish(NodeKind::ParenArgs, s);
}

// PathSegment = Name (GenericArgs | ParenArgs)?
//   Expr style: generic arguments only after `::`;
//   Type style: `<...>`, `::<...>` or `(A) -> B`; Mod style: none.
static NodeId parse_path_segment(Parser& p, Parser::PathStyle style) {
  Parser::Start s = p.start();
  if (!peek_path_segment_ident(p)) return p.fail("expected identifier");
  p.parse_name_any();
  if (style == Parser::PathStyle::Type) {
    if (peek_generic_open(p) ||
        (p.peek_punct("::") && p.peek_punct_at(p.ahead(2), "<"))) {
      if (p.parse_generic_args() == kNoNode) return kNoNode;
    } else if (p.peek_group(Delimiter::Paren)) {
      if (parse_paren_args(p) == kNoNode) return kNoNode;
    } else if (p.peek_punct("::") && p.peek_group(Delimiter::Paren, 2)) {
      p.eat_punct("::");  // `Fn::(A) -> B`, the turbofish form
      if (parse_paren_args(p) == kNoNode) return kNoNode;
    }
  } else if (style == Parser::PathStyle::Expr) {
    if (p.peek_punct("::") && p.peek_punct_at(p.ahead(2), "<") &&
        !p.peek_punct_at(p.ahead(2), "<=")) {
      if (p.parse_generic_args() == kNoNode) return kNoNode;
    }
  }
  return p.finish(NodeKind::PathSegment, s);
}

// QSelf = `<` Type (`as` Path)? `>`
static NodeId parse_qself(Parser& p) {
  Parser::Start s = p.start();
  p.expect_punct("<");
  if (p.parse_type() == kNoNode) return kNoNode;
  if (p.eat_keyword("as") && p.parse_path(Parser::PathStyle::Type) == kNoNode)
    return kNoNode;
  if (!p.expect_punct(">")) return kNoNode;
  return p.finish(NodeKind::QSelf, s);
}

// Path = QSelf `::` PathSegment (`::` PathSegment)*
//      | `::`? PathSegment (`::` PathSegment)*
NodeId Parser::parse_path(PathStyle style) {
  DepthGuard guard(*this);
  if (!guard.ok()) return kNoNode;
  Start s = start();
  uint16_t flags = 0;
  if (peek_punct("<")) {
    if (parse_qself(*this) == kNoNode) return kNoNode;
    if (!expect_punct("::")) return kNoNode;
  } else if (eat_punct("::")) {
    flags = NodeFlags::LeadingColons;
  }
  if (parse_path_segment(*this, style) == kNoNode) return kNoNode;
  // A `::` before `{` or `*` belongs to a use tree.
  while (peek_punct("::") && !peek_group(Delimiter::Brace, 2) &&
         !peek_punct_at(ahead(2), "*")) {
    eat_punct("::");
    if (parse_path_segment(*this, style) == kNoNode) return kNoNode;
  }
  return finish(NodeKind::Path, s, flags);
}

// ConstArg = Literal | `-` Literal | Block | `true` | `false`
bool peek_const_arg(const Parser& p) {
  return p.peek_literal() || (p.peek_punct("-") && p.peek_literal(1)) ||
         p.peek_group(Delimiter::Brace) || p.peek_keyword("true") ||
         p.peek_keyword("false");
}

NodeId parse_keyword_path(Parser& p) {
  Parser::Start s = p.start();
  if (p.parse_name_any() == kNoNode) return kNoNode;
  p.finish(NodeKind::PathSegment, s);
  return p.finish(NodeKind::Path, s);
}

NodeId parse_const_arg(Parser& p) {
  Parser::Start s = p.start();
  if (p.peek_literal()) {
    p.bump();
    return p.finish(NodeKind::LitExpr, s);
  }
  if (p.peek_punct("-") && p.peek_literal(1)) {
    p.bump();
    Parser::Start lit = p.start();
    p.bump();
    p.finish(NodeKind::LitExpr, lit);
    return p.finish(NodeKind::UnaryExpr, s);
  }
  if (p.peek_group(Delimiter::Brace)) {
    if (p.parse_block() == kNoNode) return kNoNode;
    return p.finish(NodeKind::BlockExpr, s);
  }
  if (p.peek_keyword("true") || p.peek_keyword("false")) {
    parse_keyword_path(p);
    return p.finish(NodeKind::PathExpr, s);
  }
  return p.fail("expected const argument");
}

// Is `Name<...>` at the cursor followed by `=` or `:` (an associated item
// with generic arguments, `Item<'a> = T`)? Scans to the matching `>`
// instead of parsing, so that nested arguments are never parsed twice.
static bool peek_generic_assoc(const Parser& p) {
  uint32_t i = p.ahead(1);
  if (!p.peek_punct_at(i, "<") || p.peek_punct_at(i, "<=")) return false;
  i = p.angle_match(i);
  if (i == Parser::kNoMatch) return false;
  ++i;
  return (p.peek_punct_at(i, "=") && !p.peek_punct_at(i, "==")) ||
         (p.peek_punct_at(i, ":") && !p.peek_punct_at(i, "::"));
}

// AssocItem = Name GenericArgs? `=` (Type | ConstArg)
//           | Name GenericArgs? `:` Bounds
// Returns kNoNode with no error (and nothing consumed) when the cursor does
// not hold one.
static NodeId parse_assoc_item(Parser& p) {
  if (!p.peek_nonkeyword_ident()) return kNoNode;
  uint32_t next = p.ahead(1);
  bool simple = (p.peek_punct_at(next, "=") && !p.peek_punct_at(next, "==")) ||
                (p.peek_punct_at(next, ":") && !p.peek_punct_at(next, "::"));
  if (!simple && !peek_generic_assoc(p)) return kNoNode;
  Parser::Start s = p.start();
  p.parse_name();
  if (!simple && p.parse_generic_args() == kNoNode) return kNoNode;
  if (p.eat_punct("=")) {
    if (peek_const_arg(p)) {
      if (parse_const_arg(p) == kNoNode) return kNoNode;
      return p.finish(NodeKind::AssocConst, s);
    }
    if (p.parse_type() == kNoNode) return kNoNode;
    return p.finish(NodeKind::AssocType, s);
  }
  if (!p.expect_punct(":")) return kNoNode;
  Parser::Start b = p.start();
  if (parse_bounds_from(p, b, true, false) == kNoNode) return kNoNode;
  return p.finish(NodeKind::AssocConstraint, s);
}

// GenericArgs = `::`? `<` (GenericArg (`,` GenericArg)* `,`?)? `>`
// GenericArg = Lifetime | AssocItem | ConstArg | Type
NodeId Parser::parse_generic_args() {
  DepthGuard guard(*this);
  if (!guard.ok()) return kNoNode;
  Start s = start();
  eat_punct("::");
  if (!expect_punct("<")) return kNoNode;
  while (!peek_punct(">")) {
    if (peek_lifetime()) {
      parse_lifetime();
    } else if (peek_const_arg(*this)) {
      if (parse_const_arg(*this) == kNoNode) return kNoNode;
    } else {
      NodeId assoc = parse_assoc_item(*this);
      if (failed()) return kNoNode;
      if (assoc == kNoNode && parse_type() == kNoNode) return kNoNode;
    }
    if (!eat_punct(",")) break;
  }
  if (!expect_punct(">")) return kNoNode;
  return finish(NodeKind::GenericArgs, s);
}

}  // namespace kestrin
