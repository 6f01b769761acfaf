// Block-like expressions (blocks, `if`, loops, `match`), `let` in
// conditions, and closures.
#include "syntax/parse_expr_internal.h"

namespace kestrin {

namespace {

// A condition of `if` / `while`: no struct literal, `let` chained by `&&`.
NodeId parse_condition(Parser& p) {
  return p.parse_expr(ExprRestrict::NoStruct | kAllowLet);
}

// label := lifetime `:`
NodeId parse_label(Parser& p) {
  Parser::Start s = p.start();
  if (p.parse_lifetime() == kNoNode || !p.expect_punct(":")) return kNoNode;
  return p.finish(NodeKind::Label, s);
}

// The keyword, then a block: `unsafe {}`, `const {}`, `async move {}`.
NodeId parse_keyword_block(Parser& p, const ExprStart& st, NodeKind kind,
                           uint16_t flags = 0) {
  if (p.parse_block() == kNoNode) return kNoNode;
  return finish_primary(p, st, kind, flags);
}

// match_arm := outer_attr* `|`? pat (`if` expr)? `=>` expr
NodeId parse_match_arm(Parser& p) {
  Parser::Start s = p.start();
  if (!p.parse_outer_attrs()) return kNoNode;
  p.eat_punct("|");
  if (p.parse_pat() == kNoNode) return kNoNode;
  if (p.eat_keyword("if") && p.parse_expr(kAllowLet) == kNoNode)
    return kNoNode;
  if (!p.expect_punct("=>")) return kNoNode;
  if (p.parse_expr(ExprRestrict::Stmt) == kNoNode) return kNoNode;
  return p.finish(NodeKind::MatchArm, s);
}

// closure_param := outer_attr* pat_no_alt (`:` type)?
NodeId parse_closure_param(Parser& p) {
  Parser::Start s = p.start();
  if (!p.parse_outer_attrs()) return kNoNode;
  if (p.parse_pat_no_alt() == kNoNode) return kNoNode;
  if (p.eat_punct(":") && p.parse_type() == kNoNode) return kNoNode;
  return p.finish(NodeKind::ClosureParam, s);
}

// closure_params := `||` | `|` (closure_param (`,` closure_param)* `,`?)? `|`
bool parse_closure_params(Parser& p) {
  if (p.eat_punct("||")) return true;
  if (!p.expect_punct("|")) return false;
  while (!p.eat_punct("|")) {
    if (parse_closure_param(p) == kNoNode) return false;
    if (p.peek_punct("|")) continue;
    if (!p.eat_punct(",")) {
      p.fail("expected `,` or `|`");
      return false;
    }
  }
  return true;
}

}  // namespace

bool peek_async_expr(const Parser& p) {
  if (!p.peek_keyword("async")) return false;
  if (p.peek_block(1) || p.peek_punct_at(p.ahead(1), "|")) return true;
  return p.peek_keyword("move", 1) &&
         (p.peek_block(2) ||
          p.peek_punct_at(p.ahead(2), "|"));
}

bool peek_closure(const Parser& p) {
  if (p.peek_punct("|") || p.peek_keyword("move")) return true;
  if (p.peek_keyword("for")) return p.peek_punct_at(p.ahead(1), "<");
  if (p.peek_keyword("static"))
    return p.peek_punct_at(p.ahead(1), "|") || p.peek_keyword("move", 1) ||
           p.peek_keyword("async", 1);
  return false;
}

// block_expr := block
NodeId parse_block_expr(Parser& p, const ExprStart& st) {
  if (p.parse_block() == kNoNode) return kNoNode;
  return finish_primary(p, st, NodeKind::BlockExpr);
}

// labelled := label (loop_expr | while_expr | for_expr | block_expr)
NodeId parse_labelled_expr(Parser& p, const ExprStart& st) {
  if (parse_label(p) == kNoNode) return kNoNode;
  Parser::Lookahead la(p);
  if (la.keyword("loop")) return parse_loop_expr(p, st);
  if (la.keyword("while")) return parse_while_expr(p, st);
  if (la.keyword("for")) return parse_for_expr(p, st);
  if (la.group(Delimiter::Brace)) return parse_block_expr(p, st);
  return la.error();
}

// unsafe_block := `unsafe` block
NodeId parse_unsafe_block_expr(Parser& p, const ExprStart& st) {
  p.bump();
  return parse_keyword_block(p, st, NodeKind::UnsafeBlockExpr);
}

// const_block := `const` block
NodeId parse_const_block_expr(Parser& p, const ExprStart& st) {
  p.bump();
  return parse_keyword_block(p, st, NodeKind::ConstBlockExpr);
}

// async_block := `async` `move`? block
NodeId parse_async_block_expr(Parser& p, const ExprStart& st) {
  p.bump();
  uint16_t flags = p.eat_keyword("move") ? NodeFlags::Move : 0;
  return parse_keyword_block(p, st, NodeKind::AsyncBlockExpr, flags);
}

// if_expr := `if` condition block (`else` (if_expr | block))?
//   An `else if` chain nests one IfExpr per link; it is read in a loop and
//   the links are finished innermost first, so a long chain costs no stack.
NodeId parse_if_expr(Parser& p, const ExprStart& st) {
  Vec<Parser::Start> links;
  for (;;) {
    p.bump();  // `if`
    if (parse_condition(p) == kNoNode || p.parse_block() == kNoNode)
      return kNoNode;
    if (!p.eat_keyword("else")) break;
    Parser::Lookahead la(p);
    if (la.keyword("if")) {
      links.push_back(p.start());
      continue;
    }
    if (!la.group(Delimiter::Brace)) return la.error();
    if (p.parse_block() == kNoNode) return kNoNode;
    break;
  }
  for (size_t i = links.size(); i-- > 0;) p.finish(NodeKind::IfExpr, links[i]);
  return finish_primary(p, st, NodeKind::IfExpr);
}

// let_expr := `let` pat `=` assoc(Compare)
//   The scrutinee binds tighter than `&&`, which chains the conditions.
NodeId parse_let_expr(Parser& p, Parser::Start s, uint8_t restrict) {
  p.bump();  // `let`
  if (p.parse_pat() == kNoNode || !p.expect_punct("=")) return kNoNode;
  if (parse_assoc(p, kPrecCompare, restrict & ExprRestrict::NoStruct) ==
      kNoNode)
    return kNoNode;
  return p.finish(NodeKind::LetExpr, s);
}

// while_expr := `while` condition block
NodeId parse_while_expr(Parser& p, const ExprStart& st) {
  p.bump();
  if (parse_condition(p) == kNoNode || p.parse_block() == kNoNode)
    return kNoNode;
  return finish_primary(p, st, NodeKind::WhileExpr);
}

// loop_expr := `loop` block
NodeId parse_loop_expr(Parser& p, const ExprStart& st) {
  p.bump();
  return parse_keyword_block(p, st, NodeKind::LoopExpr);
}

// for_expr := `for` pat `in` expr(no struct) block
NodeId parse_for_expr(Parser& p, const ExprStart& st) {
  p.bump();
  if (p.parse_pat() == kNoNode || !p.expect_keyword("in") ||
      p.parse_expr(ExprRestrict::NoStruct) == kNoNode ||
      p.parse_block() == kNoNode)
    return kNoNode;
  return finish_primary(p, st, NodeKind::ForExpr);
}

// match_expr := `match` expr(no struct) `{` inner_attr* (match_arm
//               (`,` | <after a block-like body>))* `}`
NodeId parse_match_expr(Parser& p, const ExprStart& st) {
  p.bump();
  if (p.parse_expr(ExprRestrict::NoStruct) == kNoNode ||
      !p.enter_group(Delimiter::Brace) || !p.parse_inner_attrs())
    return kNoNode;
  while (!p.at_end()) {
    NodeId arm = parse_match_arm(p);
    if (arm == kNoNode) return kNoNode;
    if (p.eat_punct(",") || p.at_end()) continue;
    NodeId body = kNoNode;
    for (NodeId c : p.tree().children(arm)) body = c;
    if (!is_block_like(p.tree(), body)) return p.fail_unexpected();
  }
  p.leave_group_unchecked();
  return finish_primary(p, st, NodeKind::MatchExpr);
}

// closure := (`for` generic_lifetimes)? `static`? `async`? `move`?
//            closure_params (`->` type block_expr | expr)
NodeId parse_closure_expr(Parser& p, const ExprStart& st) {
  uint16_t flags = 0;
  if (p.peek_keyword("for") && p.parse_bound_lifetimes() == kNoNode)
    return kNoNode;
  if (p.eat_keyword("static")) flags |= NodeFlags::Static;
  if (p.eat_keyword("async")) flags |= NodeFlags::Async;
  if (p.eat_keyword("move")) flags |= NodeFlags::Move;
  if (!parse_closure_params(p)) return kNoNode;
  if (p.peek_punct("->")) {
    if (p.parse_return_type() == kNoNode) return kNoNode;
    Parser::Start body = p.start();
    if (p.parse_block() == kNoNode) return kNoNode;
    p.finish(NodeKind::BlockExpr, body);
  } else if (p.parse_expr(st.restrict & ExprRestrict::NoStruct) == kNoNode) {
    return kNoNode;
  }
  return finish_primary(p, st, NodeKind::ClosureExpr, flags);
}

}  // namespace kestrin
