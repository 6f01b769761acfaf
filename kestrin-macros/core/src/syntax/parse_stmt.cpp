// Blocks and statements.
#include "syntax/parse_expr_internal.h"
#include "syntax/parse_helpers.h"

namespace kestrin {

namespace {

// let_stmt := outer_attr* `let` pat (`:` type)? (`=` expr (`else` block)?)?
//             `;`
// Everything of a `let` statement but its `;`.
bool parse_let_body(Parser& p) {
  p.bump();  // `let`
  if (p.parse_pat() == kNoNode) return false;
  if (p.eat_punct(":") && p.parse_type() == kNoNode) return false;
  if (p.eat_punct("=")) {
    if (p.parse_expr() == kNoNode) return false;
    if (p.eat_keyword("else") && p.parse_block() == kNoNode) return false;
  }
  return true;
}

NodeId parse_let_stmt(Parser& p, Parser::Start s) {
  if (!parse_let_body(p) || !p.expect_punct(";")) return kNoNode;
  return p.finish(NodeKind::LetStmt, s);
}

// Does the invisible group at the cursor hold a `let` statement (a
// `$s:stmt` fragment)? Outer attributes may come first.
bool peek_let_fragment(const Parser& p) {
  if (!p.peek_group(Delimiter::None)) return false;
  const TokenBuffer& t = p.tokens();
  uint32_t i = p.pos() + 1, end = t[p.pos()].match;
  while (i + 1 < end && t.is_punct(i, '#') && t[i + 1].kind == TokenKind::Open &&
         t[i + 1].delim == Delimiter::Bracket)
    i = t[i + 1].match + 1;
  return i < end && t.is_ident(i, "let");
}

// let_fragment := invisible group holding (outer_attr* `let` ... without
//                 its `;`) `;`?
NodeId parse_let_fragment(Parser& p, Parser::Start s) {
  p.enter_group(Delimiter::None);
  if (!p.parse_outer_attrs() || !parse_let_body(p) || !p.leave_group())
    return kNoNode;
  p.eat_punct(";");
  return p.finish(NodeKind::LetStmt, s);
}

// macro_stmt := outer_attr* path `!` group `;`?
//   A statement when a `;` follows, or when the group is braced and no
//   `.` / `?` continues it; otherwise (`m!(x).y()`, `m!(x) + 1`, a tail
//   `m!(x)`) the macro starts an expression statement: kNoNode, no error,
//   nothing consumed.
NodeId parse_macro_stmt(Parser& p, Parser::Start s) {
  Parser::Start path = p.start();
  if (p.parse_path(Parser::PathStyle::Mod) == kNoNode) return kNoNode;
  p.bump_token();  // `!`
  bool braced = p.peek_group(Delimiter::Brace);
  p.bump();
  if (p.eat_punct(";")) return p.finish(NodeKind::MacroStmt, s, NodeFlags::Semi);
  if (braced && !peek_postfix(p, true))
    return p.finish(NodeKind::MacroStmt, s);
  p.rewind(path);
  return kNoNode;
}

// expr_stmt := expr(stmt) `;`? — the `;` may be left out after a
//              block-like expression and after the block's tail
NodeId parse_expr_stmt(Parser& p, Parser::Start s) {
  NodeId e = p.parse_expr(ExprRestrict::Stmt);
  if (e == kNoNode) return kNoNode;
  if (p.eat_punct(";")) return p.finish(NodeKind::ExprStmt, s, NodeFlags::Semi);
  if (p.at_end() || is_block_like(p.tree(), e))
    return p.finish(NodeKind::ExprStmt, s);
  return p.fail("expected `;`");
}

}  // namespace

// block := `{` inner_attr* stmt* `}`  |  invisible group holding a block
NodeId Parser::parse_block() {
  DepthGuard guard(*this);
  if (!guard.ok()) return kNoNode;
  if (peek_group(Delimiter::None)) {
    enter_group(Delimiter::None);
    NodeId b = parse_block();
    if (b == kNoNode || !leave_group()) return kNoNode;
    return b;
  }
  Start s = start();
  if (!enter_group(Delimiter::Brace) || !parse_inner_attrs()) return kNoNode;
  while (!at_end())
    if (parse_stmt() == kNoNode) return kNoNode;
  leave_group_unchecked();
  return finish(NodeKind::Block, s);
}

// stmt := `;` | item | let_stmt | macro_stmt | expr_stmt
NodeId Parser::parse_stmt() {
  Start s = start();
  if (eat_punct(";")) return finish(NodeKind::EmptyStmt, s);
  if (peek_item_after_attrs()) {
    if (parse_item() == kNoNode) return kNoNode;
    return finish(NodeKind::ItemStmt, s);
  }
  if (peek_let_fragment(*this)) return parse_let_fragment(*this, s);
  if (!parse_outer_attrs()) return kNoNode;
  if (peek_keyword("let")) return parse_let_stmt(*this, s);
  if (peek_macro_call()) {
    NodeId m = parse_macro_stmt(*this, s);
    if (m != kNoNode || failed()) return m;
  }
  // The attributes belong to the expression: read them again there.
  rewind(s);
  return parse_expr_stmt(*this, s);
}

}  // namespace kestrin
