// Expressions: binary operators by precedence climbing, casts, ranges,
// unary prefixes and postfix chains. Primaries live in
// parse_expr_primary.cpp, block-like forms in parse_expr_control.cpp.
#include "syntax/parse_expr_internal.h"
#include "syntax/parse_helpers.h"

namespace kestrin {

namespace {

// A higher `prec` binds tighter. `text` views a string literal of the table below, so copies stay
// valid.
struct BinOp {
  std::string_view text;
  uint8_t prec;
};

// Longest spellings first, so that `<<=` wins over `<<` and `<`.
constexpr BinOp kBinOps[] = {
    {"<<=", kPrecAssign}, {">>=", kPrecAssign}, {"..=", kPrecRange},
    {"..", kPrecRange},   {"||", kPrecOr},      {"&&", kPrecAnd},
    {"==", kPrecCompare}, {"!=", kPrecCompare}, {"<=", kPrecCompare},
    {">=", kPrecCompare}, {"+=", kPrecAssign},  {"-=", kPrecAssign},
    {"*=", kPrecAssign},  {"/=", kPrecAssign},  {"%=", kPrecAssign},
    {"^=", kPrecAssign},  {"&=", kPrecAssign},  {"|=", kPrecAssign},
    {"<<", kPrecShift},   {">>", kPrecShift},   {"=", kPrecAssign},
    {"<", kPrecCompare},  {">", kPrecCompare},  {"+", kPrecSum},
    {"-", kPrecSum},      {"*", kPrecProduct},  {"/", kPrecProduct},
    {"%", kPrecProduct},  {"^", kPrecBitXor},   {"&", kPrecBitAnd},
    {"|", kPrecBitOr},
};

// The binary operator at the cursor, or one with kPrecNone. `=>` ends a
// match arm's pattern or guard and is no operator.
BinOp peek_binop(const Parser& p) {
  const Token* t = p.peek_token();
  if (t == nullptr || t->kind != TokenKind::Punct) return {"", kPrecNone};
  if (p.peek_punct("=>")) return {"", kPrecNone};
  for (const BinOp& op : kBinOps)
    if (op.text[0] == t->punct && p.peek_punct(op.text)) return op;
  return {"", kPrecNone};
}

// Is the token range from `i` a plain path (`a::b`, no generic arguments)
// followed by `<`? Then `x as a::b < y` may be a comparison.
bool plain_path_then_lt(const Parser& p, uint32_t i) {
  // Each `::` is two tokens. For `a::b < y`, `i` steps from `a` to the first colon, then by 3 over
  // `::b` to `<`. Generic arguments inside the path stop the walk.
  const TokenBuffer& t = p.tokens();
  if (p.peek_punct_at(i, "::")) i += 2;
  if (i >= t.size() || t[i].kind != TokenKind::Ident) return false;
  ++i;
  while (p.peek_punct_at(i, "::") && i + 2 < t.size() &&
         t[i + 2].kind == TokenKind::Ident)
    i += 3;
  return p.peek_punct_at(i, "<");
}

// cast_type := type_no_bounds
//   `x as u8 < y` reads `u8 <` as a comparison when generic arguments do
//   not parse there, as rustc's recovery does.
NodeId parse_cast_type(Parser& p) {
  Parser::Start s = p.start();
  uint32_t depth = p.group_depth();
  NodeId ty = p.parse_type_no_bounds();
  // For `x as u8 < y` the type parser takes `<` as the start of generic arguments and fails at the
  // end. The cursor then goes back to `u8`, which is read as a bare path, and `<` is left for
  // `parse_assoc` to take as a comparison. A failure that left a group open is returned as it is.
  if (ty != kNoNode || !plain_path_then_lt(p, s.token) ||
      p.group_depth() != depth)
    return ty;
  p.rewind(s);
  if (p.parse_path(Parser::PathStyle::Mod) == kNoNode) return kNoNode;
  return p.finish(NodeKind::PathType, s);
}

// range_rest := (`..` | `..=`) assoc(Or)?      (`..=` needs its end)
NodeId parse_range_rest(Parser& p, Parser::Start s, uint8_t restrict) {
  bool inclusive = p.eat_punct("..=");
  if (!inclusive) p.eat_punct("..");
  // The end is parsed from the `||` level up, so `a..b || c` ends at `b || c`, while an `=` is
  // left to the caller. A plain `..` with no operand after it is complete.
  if (inclusive || peek_optional_operand(p, restrict)) {
    Parser::DepthGuard guard(p);  // `.. .. ..x` nests
    if (!guard.ok() || parse_assoc(p, kPrecOr, restrict) == kNoNode)
      return kNoNode;
  }
  return p.finish(NodeKind::RangeExpr, s);
}

// unary := outer_attr* ( `let` pat `=` scrutinee      (conditions only)
//                      | (`-` | `!` | `*`) unary
//                      | `&` (`mut` | `raw` (`const` | `mut`))? unary
//                      | postfix )
NodeId parse_unary(Parser& p, uint8_t restrict) {
  Parser::DepthGuard guard(p);
  if (!guard.ok()) return kNoNode;
  Parser::Start s = p.start();
  if (!p.parse_outer_attrs()) return kNoNode;
  if ((restrict & kAllowLet) && p.peek_keyword("let"))
    return parse_let_expr(p, s, restrict);
  // Only the struct restriction reaches the operand of a prefix. `let` is not allowed below one,
  // and a block after `-` or `&` is no statement of its own, so `(` or `[` may continue it.
  uint8_t operand = restrict & ExprRestrict::NoStruct;
  const Token* t = p.peek_token();
  bool punct = t != nullptr && t->kind == TokenKind::Punct;
  if (punct && (t->punct == '-' || t->punct == '!' || t->punct == '*')) {
    p.bump_token();
    if (parse_unary(p, operand) == kNoNode) return kNoNode;
    return p.finish(NodeKind::UnaryExpr, s);
  }
  // One `&` is taken at a time, so `&&x` passes here twice and becomes a reference to a reference.
  // The binary `&&` is looked for only after a complete operand.
  if (punct && t->punct == '&') {
    p.bump_token();
    uint16_t flags = 0;
    if (p.eat_keyword("mut")) {
      flags = NodeFlags::Mut;
    } else if (p.peek_ident("raw") &&
               (p.peek_keyword("const", 1) || p.peek_keyword("mut", 1))) {
      // `raw` is an ordinary name unless `const` or `mut` follows: `&raw` borrows a variable
      // called `raw`.
      p.bump();  // `raw`
      if (p.eat_keyword("mut")) flags = NodeFlags::Mut;
      else p.bump();  // `const`
    }
    if (parse_unary(p, operand) == kNoNode) return kNoNode;
    return p.finish(NodeKind::RefExpr, s, flags);
  }
  // `outer` starts before the attributes and `inner` after them; without attributes they are the
  // same.
  ExprStart st{s, p.pos() != s.token ? p.start() : s, restrict};
  NodeId e = parse_primary(p, st);
  if (e == kNoNode) return kNoNode;
  bool block_stmt = (restrict & ExprRestrict::Stmt) &&
                    is_block_like_kind(p.tree().kind(e));
  // postfix := primary (`?` | `.` `await` | `.` member | `.` name
  //            (`::` generic_args)? call_args | call_args | `[` expr `]`)*
  while (peek_postfix(p, block_stmt)) {
    // After one postfix the expression is no longer a bare block statement, so in `match x
    // {}.f()(1)` the last parentheses are a call.
    block_stmt = false;
    NodeKind kind;
    if (p.eat_punct("?")) {
      kind = NodeKind::TryExpr;
    } else if (p.peek_group(Delimiter::Paren)) {
      p.enter_group(Delimiter::Paren);
      // This also leaves the group, unlike the index case below, which must do so itself.
      if (!parse_expr_list_in_group(p)) return kNoNode;
      kind = NodeKind::CallExpr;
    } else if (p.peek_group(Delimiter::Bracket)) {
      p.enter_group(Delimiter::Bracket);
      if (p.parse_expr() == kNoNode || !p.leave_group()) return kNoNode;
      kind = NodeKind::IndexExpr;
    } else {
      p.bump_token();  // `.`
      // `await` followed by `(` or `::` is not this form and goes on to the method call branch.
      if (p.peek_keyword("await") && !p.peek_group(Delimiter::Paren, 1) &&
          !p.peek_punct_at(p.ahead(1), "::")) {
        p.bump();
        kind = NodeKind::AwaitExpr;
      } else if (p.peek_ident() && (p.peek_group(Delimiter::Paren, 1) ||
                                    p.peek_punct_at(p.ahead(1), "::"))) {
        if (p.parse_name_any() == kNoNode) return kNoNode;
        if (p.peek_punct("::") && p.parse_generic_args() == kNoNode)
          return kNoNode;
        if (!p.enter_group(Delimiter::Paren) || !parse_expr_list_in_group(p))
          return kNoNode;
        kind = NodeKind::MethodCallExpr;
      } else if (p.peek_ident() || p.peek_integer_literal() ||
                 (p.peek_literal() &&
                  p.peek_token()->literal == LiteralKind::Float)) {
        // `x.0.1` lexes its members as one float token: one member.
        Parser::Start m = p.start();
        p.bump();
        p.finish(NodeKind::Member, m);
        kind = NodeKind::FieldExpr;
      } else {
        return p.fail("expected identifier or integer literal");
      }
    }
    // Only the last node of the chain starts at the attributes. In `#[a] f().b` the call is
    // finished from `inner` and the field access from `outer`, so the attribute belongs to the
    // whole expression and not to `f()`.
    e = p.finish(kind, peek_postfix(p, false) ? st.inner : st.outer);
  }
  return e;
}

}  // namespace

// Decides by kind alone. Macro calls and invisible groups need a look at their tokens or content,
// which `is_block_like` takes.
bool is_block_like_kind(NodeKind k) {
  switch (k) {
    case NodeKind::BlockExpr: case NodeKind::UnsafeBlockExpr:
    case NodeKind::ConstBlockExpr: case NodeKind::AsyncBlockExpr:
    case NodeKind::IfExpr: case NodeKind::WhileExpr: case NodeKind::LoopExpr:
    case NodeKind::ForExpr: case NodeKind::MatchExpr:
      return true;
    default:
      return false;
  }
}

// Tells whether a finished expression can end a statement at its closing brace. `m! { }` counts
// and `m!()` does not, judged by the last token, which sits at `end - 1`. An invisible group is as
// block-like as the expression inside it.
bool is_block_like(const SyntaxTree& tree, NodeId id) {
  const Node& n = tree.node(id);
  if (is_block_like_kind(n.kind)) return true;
  if (n.kind == NodeKind::MacroExpr) {
    const Token& last = tree.tokens()[n.end - 1];
    return last.kind == TokenKind::Close && last.delim == Delimiter::Brace;
  }
  if (n.kind == NodeKind::GroupExpr) {
    NodeId inner = tree.first_non_attr_child(id);
    return inner != kNoNode && is_block_like(tree, inner);
  }
  return false;
}

// Judges by the next tokens without consuming any. A wrong yes would make `a..` demand an end it
// does not have, and a wrong no would leave a real operand unread.
bool can_begin_expr(const Parser& p) {
  const Token* t = p.peek_token();
  if (t == nullptr) return false;
  switch (t->kind) {
    case TokenKind::Literal:
    case TokenKind::Open:
      return true;
    case TokenKind::Close:
      return false;
    case TokenKind::Ident: {
      if (p.peek_nonkeyword_ident() || peek_path_segment_ident(p)) return true;
      static constexpr std::string_view kExprKeywords[] = {
          "if", "match", "loop", "while", "for", "unsafe", "const", "move",
          "static", "return", "break", "continue", "yield", "become", "let",
          "true", "false", "_"};
      for (std::string_view kw : kExprKeywords)
        if (p.peek_keyword(kw)) return true;
      return false;
    }
    case TokenKind::Punct:
      switch (t->punct) {
        // Besides the prefix operators these open a closure (`|`), a qualified path (`<`), an
        // attribute (`#`) and a label (`'`).
        case '-': case '!': case '*': case '&': case '|': case '<': case '#':
        case '\'':
          return true;
        case ':':
          return p.peek_punct("::");
        case '.':
          return p.peek_punct("..");
        default:
          return false;
      }
  }
  return false;
}

// Where struct literals are barred, a brace opens the body and not an operand: in `for i in 0.. {
// }` the range has no end.
bool peek_optional_operand(const Parser& p, uint8_t restrict) {
  if ((restrict & ExprRestrict::NoStruct) && p.peek_group(Delimiter::Brace))
    return false;
  return can_begin_expr(p);
}

// `..` is excluded because `a..b` is a range and not a member access. After a block-like statement
// only `?` and `.` continue the expression: in `if a {} (b)` the parentheses begin the next
// statement.
bool peek_postfix(const Parser& p, bool block_like_stmt) {
  const Token* t = p.peek_token();
  if (t == nullptr || t->kind == TokenKind::Ident ||
      t->kind == TokenKind::Literal)
    return false;
  if (p.peek_punct("?")) return true;
  if (p.peek_punct(".") && !p.peek_punct("..")) return true;
  if (block_like_stmt) return false;
  return p.peek_group(Delimiter::Paren) || p.peek_group(Delimiter::Bracket);
}

// Finishes a primary under the same rule as the postfix loop in `parse_unary`: if a postfix
// follows, the node starts after the attributes and leaves them to the outermost node.
NodeId finish_primary(Parser& p, const ExprStart& st, NodeKind kind,
                      uint16_t flags) {
  bool block_stmt =
      (st.restrict & ExprRestrict::Stmt) && is_block_like_kind(kind);
  return p.finish(kind, peek_postfix(p, block_stmt) ? st.inner : st.outer,
                  flags);
}

// expr_list := (expr (`,` expr)* `,`?)?      (up to the end of the group)
bool parse_expr_list_in_group(Parser& p) {
  // The caller has already entered the group. An empty list and a trailing comma both end through
  // `at_end`; two expressions without a comma, as in `(a b)`, are an error.
  while (!p.at_end()) {
    if (p.parse_expr() == kNoNode) return false;
    if (p.at_end()) break;
    if (!p.eat_punct(",")) {
      p.fail_unexpected();
      return false;
    }
  }
  return p.leave_group();
}

// assoc(min) := (range_rest | unary (binop assoc(next) | `as` cast_type
//               | range_rest)*)
//   Only operators binding at least as tight as `min` are taken; the left
//   operand of each finished node is the node finished before it.
NodeId parse_assoc(Parser& p, uint8_t min_prec, uint8_t restrict) {
  Parser::Start s = p.start();
  // The statement restriction applies to the first operand only; what follows an operator is no
  // longer at the start of a statement.
  uint8_t operand = restrict & (ExprRestrict::NoStruct | kAllowLet);
  if (p.peek_punct("..")) return parse_range_rest(p, s, operand & ~kAllowLet);
  // Prefixes are consumed here, before any operator is looked at, so `-x as u8` casts `-x`.
  NodeId lhs = parse_unary(p, restrict);
  if (lhs == kNoNode) return kNoNode;
  // A block-like statement ends at its block: `if a {} *b = 1;`.
  if ((restrict & ExprRestrict::Stmt) && is_block_like(p.tree(), lhs))
    return lhs;
  uint8_t last_prec = kPrecNone;
  for (;;) {
    if (p.peek_keyword("as")) {
      if (kPrecCast < min_prec) break;
      p.bump();
      if (parse_cast_type(p) == kNoNode) return kNoNode;
      lhs = p.finish(NodeKind::CastExpr, s);
      last_prec = kPrecCast;
      continue;
    }
    BinOp op = peek_binop(p);
    if (op.prec == kPrecNone || op.prec < min_prec) break;
    // Ranges and comparisons do not chain.
    if (op.prec == last_prec && op.prec == kPrecCompare)
      return p.fail("comparison operators cannot be chained");
    // In `a..b..c` the second `..` is left unread for the caller.
    if (op.prec == last_prec && op.prec == kPrecRange) break;
    last_prec = op.prec;
    if (op.prec == kPrecRange) {
      // Passing `s`, the start of the left operand, makes `a..b` one node that includes `a`.
      lhs = parse_range_rest(p, s, operand & ~kAllowLet);
      if (lhs == kNoNode) return kNoNode;
      continue;
    }
    p.eat_punct(op.text);
    // `let` chains only through `&&`.
    uint8_t rhs_restrict = op.prec == kPrecAnd ? operand : operand & ~kAllowLet;
    NodeId rhs;
    if (op.prec == kPrecAssign) {
      // Assignment recurses at its own level, so a long `a = b = c` nests once per `=` and needs
      // the guard. Other operators raise the minimum at each step, which bounds their recursion.
      Parser::DepthGuard guard(p);  // right-associative: recursion
      if (!guard.ok()) return kNoNode;
      rhs = parse_assoc(p, kPrecAssign, rhs_restrict);
    } else {
      // One level higher makes these left-associative: in `a - b - c` the right side stops after
      // `b`, the loop finishes `a - b`, and that node becomes the left operand of the second `-`.
      rhs = parse_assoc(p, op.prec + 1, rhs_restrict);
    }
    if (rhs == kNoNode) return kNoNode;
    lhs = p.finish(NodeKind::BinaryExpr, s);
  }
  return lhs;
}

// expr := assoc(Assign)
NodeId Parser::parse_expr(uint8_t restrict) {
  // Assignment is the loosest level, so no binary operator is refused for its precedence.
  return parse_assoc(*this, kPrecAssign, restrict);
}

}  // namespace kestrin
