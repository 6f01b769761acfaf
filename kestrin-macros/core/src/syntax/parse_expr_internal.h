// Pieces of the expression grammar shared by parse_expr*.cpp and
// parse_stmt.cpp. They sit on the Parser's public interface only.
#pragma once

#include "syntax/parser.h"

namespace kestrin {

// Binding strength of binary operators, loosest first. Unary and postfix
// operators bind tighter than all of them.
enum Prec : uint8_t {
  kPrecNone = 0,
  kPrecAssign,   // `=` `+=` ...: right-associative
  kPrecRange,    // `..` `..=`: non-associative
  kPrecOr,       // `||`
  kPrecAnd,      // `&&`
  kPrecCompare,  // `==` `<` ...: non-associative
  kPrecBitOr,    // `|`
  kPrecBitXor,   // `^`
  kPrecBitAnd,   // `&`
  kPrecShift,    // `<<` `>>`
  kPrecSum,      // `+` `-`
  kPrecProduct,  // `*` `/` `%`
  kPrecCast,     // `as`
};

// Internal restriction bit next to the public ExprRestrict ones: a `let`
// expression may stand here (if/while conditions and their `&&` chains).
inline constexpr uint8_t kAllowLet = 1 << 7;

// Where an expression starts. Its outer attributes belong to the outermost
// postfix expression built on the primary, so the primary and the inner
// postfix nodes start after them and only the outermost node starts before.
struct ExprStart {
  Parser::Start outer;  // before the outer attributes
  Parser::Start inner;  // after them (the same as `outer` without attributes)
  uint8_t restrict;
};

// Binary-operator climbing over unary operands, binding operators at least
// as tight as `min_prec`.
NodeId parse_assoc(Parser& p, uint8_t min_prec, uint8_t restrict);
// The primary expression at the cursor (literal, path, group, block-like,
// closure, jump, ...).
NodeId parse_primary(Parser& p, const ExprStart& st);
// Block-like primaries and closures (parse_expr_control.cpp).
NodeId parse_block_expr(Parser& p, const ExprStart& st);
NodeId parse_labelled_expr(Parser& p, const ExprStart& st);
NodeId parse_unsafe_block_expr(Parser& p, const ExprStart& st);
NodeId parse_const_block_expr(Parser& p, const ExprStart& st);
NodeId parse_async_block_expr(Parser& p, const ExprStart& st);
NodeId parse_if_expr(Parser& p, const ExprStart& st);
NodeId parse_while_expr(Parser& p, const ExprStart& st);
NodeId parse_loop_expr(Parser& p, const ExprStart& st);
NodeId parse_for_expr(Parser& p, const ExprStart& st);
NodeId parse_match_expr(Parser& p, const ExprStart& st);
NodeId parse_closure_expr(Parser& p, const ExprStart& st);
NodeId parse_let_expr(Parser& p, Parser::Start s, uint8_t restrict);
// Does `async` at the cursor start an async block or closure (and not a
// 2015 identifier)?
bool peek_async_expr(const Parser& p);
// Does a closure start at the cursor (`|`, `move`, `static`, `for<`)?
bool peek_closure(const Parser& p);

// Finishes a primary node: at `st.outer` (taking the attributes) when no
// postfix operator follows, else at `st.inner`.
NodeId finish_primary(Parser& p, const ExprStart& st, NodeKind kind,
                      uint16_t flags = 0);
// Does a postfix operator (`?`, `.`, call, index) follow? After a block-like
// expression in statement position only `.` and `?` continue it.
bool peek_postfix(const Parser& p, bool block_like_stmt);

// Block-like kinds end a statement (or a match arm) without `;` / `,`.
bool is_block_like_kind(NodeKind k);
// The same for a finished node: also a braced macro and a group holding a
// block-like expression.
bool is_block_like(const SyntaxTree& tree, NodeId id);
// Can an expression start at the cursor (for optional operands: `return`,
// `break`, range ends)?
bool can_begin_expr(const Parser& p);
// An optional operand is present: an expression starts here, and it is not
// the `{` of the enclosing condition's block.
bool peek_optional_operand(const Parser& p, uint8_t restrict);

// Comma-separated expressions up to the end of the group entered last,
// then leaves it.
bool parse_expr_list_in_group(Parser& p);

}  // namespace kestrin
