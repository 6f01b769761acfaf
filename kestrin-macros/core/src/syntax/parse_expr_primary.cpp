// Primary expressions: literals, paths, struct literals, macro calls,
// parentheses and tuples, arrays, invisible groups and the jumps (`return`,
// `break`, ...). The dispatcher also routes to the block-like forms.
#include "syntax/parse_expr_internal.h"
#include "syntax/parse_helpers.h"

namespace kestrin {

namespace {

// field_value := outer_attr* (member `:` expr | ident)
NodeId parse_field_value(Parser& p) {
  Parser::Start s = p.start();
  if (!p.parse_outer_attrs()) return kNoNode;
  bool named = p.peek_ident();
  if (!named && !p.peek_integer_literal())
    return p.fail("expected identifier or integer literal");
  Parser::Start m = p.start();
  p.bump();
  p.finish(NodeKind::Member, m);
  if (p.eat_punct(":")) {
    if (p.parse_expr() == kNoNode) return kNoNode;
  } else if (!named) {
    return p.fail("expected `:`");  // `S { 0 }` has no shorthand
  }
  return p.finish(NodeKind::FieldValue, s);
}

// struct_expr := path `{` (field_value (`,` field_value)* `,`?)?
//                (`..` expr?)? `}`
//   A bare `..` (no base) is the rest of a destructuring assignment.
NodeId parse_struct_body(Parser& p, const ExprStart& st) {
  p.enter_group(Delimiter::Brace);
  while (!p.at_end()) {
    if (p.eat_punct("..")) {
      if (!p.at_end() && p.parse_expr() == kNoNode) return kNoNode;
      break;
    }
    if (parse_field_value(p) == kNoNode) return kNoNode;
    if (p.at_end()) break;
    if (!p.eat_punct(",")) return p.fail_unexpected();
  }
  if (!p.leave_group()) return kNoNode;
  return finish_primary(p, st, NodeKind::StructExpr);
}

// path_primary := path `!` group | struct_expr | path
NodeId parse_path_primary(Parser& p, const ExprStart& st) {
  if (p.peek_macro_call()) {
    if (p.parse_path(Parser::PathStyle::Mod) == kNoNode) return kNoNode;
    p.bump_token();  // `!`
    p.bump();        // the token group, kept as it is
    return finish_primary(p, st, NodeKind::MacroExpr);
  }
  if (p.parse_path(Parser::PathStyle::Expr) == kNoNode) return kNoNode;
  if (!(st.restrict & ExprRestrict::NoStruct) && p.peek_group(Delimiter::Brace))
    return parse_struct_body(p, st);
  return finish_primary(p, st, NodeKind::PathExpr);
}

// paren_or_tuple := `(` `)` | `(` expr `)` | `(` expr `,` expr_list `)`
NodeId parse_paren_or_tuple(Parser& p, const ExprStart& st) {
  p.enter_group(Delimiter::Paren);
  if (p.at_end()) {
    p.leave_group_unchecked();
    return finish_primary(p, st, NodeKind::TupleExpr);
  }
  if (p.parse_expr() == kNoNode) return kNoNode;
  if (p.at_end()) {
    p.leave_group_unchecked();
    return finish_primary(p, st, NodeKind::ParenExpr);
  }
  if (!p.eat_punct(",")) return p.fail_unexpected();
  if (!parse_expr_list_in_group(p)) return kNoNode;
  return finish_primary(p, st, NodeKind::TupleExpr);
}

// array := `[` expr_list `]` | `[` expr `;` expr `]`
NodeId parse_array(Parser& p, const ExprStart& st) {
  p.enter_group(Delimiter::Bracket);
  if (p.at_end()) {
    p.leave_group_unchecked();
    return finish_primary(p, st, NodeKind::ArrayExpr);
  }
  if (p.parse_expr() == kNoNode) return kNoNode;
  if (p.eat_punct(";")) {
    if (p.parse_expr() == kNoNode || !p.leave_group()) return kNoNode;
    return finish_primary(p, st, NodeKind::ArrayRepeatExpr);
  }
  if (!p.at_end() && !p.eat_punct(",")) return p.fail_unexpected();
  if (!parse_expr_list_in_group(p)) return kNoNode;
  return finish_primary(p, st, NodeKind::ArrayExpr);
}

// group_expr := invisible group holding an expression (a `$e:expr`,
//               `$b:block` or `$l:literal` fragment)
NodeId parse_group_expr(Parser& p, const ExprStart& st) {
  p.enter_group(Delimiter::None);
  if (p.parse_expr() == kNoNode || !p.leave_group()) return kNoNode;
  return finish_primary(p, st, NodeKind::GroupExpr);
}

// jump := `return` expr? | `yield` expr? | `become` expr
//       | `break` lifetime? expr? | `continue` lifetime?
NodeId parse_jump(Parser& p, const ExprStart& st) {
  NodeKind kind = NodeKind::ReturnExpr;
  if (p.peek_keyword("break")) kind = NodeKind::BreakExpr;
  if (p.peek_keyword("continue")) kind = NodeKind::ContinueExpr;
  if (p.peek_keyword("yield")) kind = NodeKind::YieldExpr;
  if (p.peek_keyword("become")) kind = NodeKind::BecomeExpr;
  p.bump();
  if ((kind == NodeKind::BreakExpr || kind == NodeKind::ContinueExpr) &&
      p.peek_lifetime() && p.parse_lifetime() == kNoNode)
    return kNoNode;
  uint8_t operand = st.restrict & ExprRestrict::NoStruct;
  bool wants_operand = kind == NodeKind::BecomeExpr ||
                       (kind != NodeKind::ContinueExpr &&
                        peek_optional_operand(p, operand));
  if (wants_operand && p.parse_expr(operand) == kNoNode) return kNoNode;
  return finish_primary(p, st, kind);
}

bool peek_label(const Parser& p) {
  if (!p.peek_lifetime()) return false;
  uint32_t after = p.ahead(p.lifetime_trees());
  return p.peek_punct_at(after, ":") && !p.peek_punct_at(after, "::");
}

// Can the word lead a keyword-led primary? A cheap filter before the
// keyword tests, since most identifiers are plain names.
bool may_lead_keyword_primary(std::string_view w) {
  switch (w.size()) {
    case 1: return w == "_";
    case 2: return w == "if";
    case 3: return w == "for";
    case 4: return w == "loop" || w == "true" || w == "move";
    case 5:
      return w == "match" || w == "while" || w == "async" || w == "break" ||
             w == "yield" || w == "false" || w == "const";
    case 6:
      return w == "unsafe" || w == "return" || w == "become" || w == "static";
    case 8: return w == "continue";
    default: return false;
  }
}

// The keyword-led primaries; kNoNode without an error when none leads.
NodeId parse_keyword_primary(Parser& p, const ExprStart& st, bool* matched) {
  *matched = true;
  if (p.peek_keyword("if")) return parse_if_expr(p, st);
  if (p.peek_keyword("match")) return parse_match_expr(p, st);
  if (p.peek_keyword("while")) return parse_while_expr(p, st);
  if (p.peek_keyword("loop")) return parse_loop_expr(p, st);
  if (p.peek_keyword("for") && !p.peek_punct_at(p.ahead(1), "<"))
    return parse_for_expr(p, st);
  if (p.peek_keyword("unsafe")) return parse_unsafe_block_expr(p, st);
  if (p.peek_keyword("const") && p.peek_block(1))
    return parse_const_block_expr(p, st);
  if (peek_async_expr(p)) {
    if (p.peek_block(1) || (p.peek_keyword("move", 1) && p.peek_block(2)))
      return parse_async_block_expr(p, st);
    return parse_closure_expr(p, st);
  }
  if (peek_closure(p)) return parse_closure_expr(p, st);
  for (std::string_view kw : {"return", "break", "continue", "yield", "become"})
    if (p.peek_keyword(kw)) return parse_jump(p, st);
  if (p.peek_keyword("true") || p.peek_keyword("false")) {
    if (parse_keyword_path(p) == kNoNode) return kNoNode;
    return finish_primary(p, st, NodeKind::PathExpr);
  }
  if (p.peek_keyword("_")) {
    p.bump();
    return finish_primary(p, st, NodeKind::UnderscoreExpr);
  }
  *matched = false;
  return kNoNode;
}

}  // namespace

// primary := literal | path_primary | paren_or_tuple | array | group_expr
//          | block_expr | labelled | keyword-led forms | closure
NodeId parse_primary(Parser& p, const ExprStart& st) {
  const Token* t = p.peek_token();
  if (t == nullptr) return p.fail("expected expression");
  if (t->kind == TokenKind::Literal) {
    p.bump();
    return finish_primary(p, st, NodeKind::LitExpr);
  }
  // A `$lt:lifetime` label arrives in a group too.
  if (t->kind == TokenKind::Open && !peek_label(p)) {
    switch (t->delim) {
      case Delimiter::Paren: return parse_paren_or_tuple(p, st);
      case Delimiter::Bracket: return parse_array(p, st);
      case Delimiter::Brace: return parse_block_expr(p, st);
      case Delimiter::None: return parse_group_expr(p, st);
    }
  }
  if (peek_label(p)) return parse_labelled_expr(p, st);
  if (p.peek_punct("|")) return parse_closure_expr(p, st);
  if (t->kind == TokenKind::Ident && !t->raw &&
      may_lead_keyword_primary(p.tokens().text(*t))) {
    bool matched = false;
    NodeId e = parse_keyword_primary(p, st, &matched);
    if (matched) return e;
  }
  if (peek_path_start(p)) return parse_path_primary(p, st);
  return p.fail("expected expression");
}

}  // namespace kestrin
