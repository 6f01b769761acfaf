// Function items: signatures and parameter lists.
#include "syntax/parse_item_kinds.h"

namespace kestrin {

// Reads function signatures, parameter lists and whole function items from the token cursor into
// syntax nodes. Each rule saves a start, consumes its parts in order and finishes a node from that
// start; kNoNode travels up on failure. Both item rules go through parse_fn_sig, which calls
// parse_param_list, which reads one parameter at a time. The peek functions only look ahead and
// consume nothing.
bool peek_fn_after_qualifiers(const Parser& p) {
  uint32_t n = 0;
  for (;;) {
    if (p.peek_keyword("fn", n)) return true;
    // Qualifiers are skipped in any order and number, while parse_fn_sig accepts just one fixed
    // order. With `const unsafe extern "C" fn`, n goes 1, 2, 3, then 4 for the string, and `fn` is
    // found at 4.
    if (p.peek_keyword("const", n) || p.peek_keyword("async", n) ||
        p.peek_keyword("unsafe", n) || p.peek_keyword("safe", n)) {
      ++n;
    } else if (p.peek_keyword("extern", n)) {
      ++n;
      if (p.peek_string_literal(n)) ++n;
    } else {
      return false;
    }
  }
}

// FnSig = `const`? `async`? (`unsafe` | `safe`)? Abi? `fn` Name Generics?
//         ParamList ReturnType? WhereClause?
NodeId Parser::parse_fn_sig() {
  Start s = start();
  uint16_t flags = 0;
  if (eat_keyword("const")) flags |= NodeFlags::Const;
  if (eat_keyword("async")) flags |= NodeFlags::Async;
  if (eat_keyword("unsafe")) flags |= NodeFlags::Unsafe;
  if (eat_keyword("safe")) flags |= NodeFlags::Safe;
  if (peek_keyword("extern")) {
    flags |= NodeFlags::Extern;
    parse_abi(*this);
  }
  if (!expect_keyword("fn") || parse_name() == kNoNode) return kNoNode;
  // Generics, return type and where clause are optional, so their results are not tested; failed()
  // tells a real error from an absent part.
  parse_generics();
  if (failed() || parse_param_list() == kNoNode) return kNoNode;
  parse_return_type();
  if (failed()) return kNoNode;
  parse_where_clause();
  if (failed()) return kNoNode;
  return finish(NodeKind::FnSig, s, flags);
}

// Is a receiver (`self`, `mut self`, `&'a mut self`) ahead?
static bool peek_receiver(const Parser& p) {
  uint32_t n = 0;
  if (p.peek_punct("&")) {
    n = 1;
    if (p.peek_lifetime(1)) n += p.lifetime_trees(1);
    if (p.peek_keyword("mut", n)) ++n;
  } else if (p.peek_keyword("mut")) {
    n = 1;
  }
  // n is now where `self` must stand: 0 for `self`, 1 for `mut self`. A following `::` means a
  // path such as `self::T`, which is a type.
  return p.peek_keyword("self", n) &&
         !p.peek_punct_at(p.ahead(n + 1), "::");
}

// Receiver = `&` Lifetime? `mut`? `self` | `mut`? `self` (`:` Type)?
static NodeId parse_receiver(Parser& p, Parser::Start s) {
  uint16_t flags = 0;
  if (p.eat_punct("&")) {
    flags |= NodeFlags::Ref;
    if (p.peek_lifetime()) p.parse_lifetime();
  }
  if (p.eat_keyword("mut")) flags |= NodeFlags::Mut;
  p.expect_keyword("self");
  // Only a by-value receiver takes a type; after `&self` a `:` stays unread.
  if ((flags & NodeFlags::Ref) == 0 && p.peek_punct(":") &&
      !p.peek_punct("::")) {
    p.eat_punct(":");
    if (p.parse_type() == kNoNode) return kNoNode;
  }
  return p.finish(NodeKind::Receiver, s, flags);
}

// Param = Attribute* (Receiver | `...` | PatNoAlt `:` (Type | `...`)
//                     | Type)
// The last form is the 2015 anonymous parameter of trait methods.
static NodeId parse_param(Parser& p) {
  Parser::Start s = p.start();
  p.parse_outer_attrs();
  if (peek_receiver(p)) return parse_receiver(p, s);
  if (p.eat_punct("...")) return p.finish(NodeKind::Variadic, s);
  Parser::Start pat = p.start();
  if (p.parse_pat_no_alt() != kNoNode && p.peek_punct(":") &&
      !p.peek_punct("::")) {
    p.eat_punct(":");
    if (p.eat_punct("...")) return p.finish(NodeKind::Variadic, s);
    if (p.parse_type() == kNoNode) return kNoNode;
    return p.finish(NodeKind::TypedParam, s);
  }
  // No pattern with a single `:` was found, so the same tokens are reread as a type: `u8` alone
  // also parses as a pattern. `pat` was taken after the attributes, so they are kept.
  p.rewind(pat);
  if (p.parse_type() == kNoNode) return kNoNode;
  return p.finish(NodeKind::TypedParam, s, NodeFlags::NoPattern);
}

// ParamList = `(` (Param (`,` Param)* `,`?)? `)`
NodeId Parser::parse_param_list() {
  Start s = start();
  if (!enter_group(Delimiter::Paren)) return kNoNode;
  while (!at_end()) {
    if (parse_param(*this) == kNoNode) return kNoNode;
    // Without a comma the loop stops, and leave_group has to reject leftover tokens. After a
    // trailing comma, at_end ends the loop.
    if (!eat_punct(",")) break;
  }
  if (!leave_group()) return kNoNode;
  return finish(NodeKind::ParamList, s);
}

// FnItem = Attribute* Visibility? FnSig (Block | `;`)
NodeId parse_fn_item(Parser& p, Parser::Start s) {
  if (p.parse_fn_sig() == kNoNode) return kNoNode;
  if (!p.eat_punct(";")) {
    if (!p.peek_block()) {
      // Both probes are known to miss here; they run so that the error can cover both
      // alternatives.
      Parser::Lookahead look(p);
      look.punct(";");
      look.group(Delimiter::Brace);
      return look.error();
    }
    if (p.parse_block() == kNoNode) return kNoNode;
  }
  return p.finish(NodeKind::FnItem, s);
}

// WholeFnItem = Attribute* Visibility? FnSig Block, and nothing after
NodeId Parser::parse_fn_item_whole() {
  Start s = start();
  parse_outer_attrs();
  parse_visibility();
  // The body is required here, so `fn f();` fails, unlike in parse_fn_item.
  if (failed() || parse_fn_sig() == kNoNode || parse_block() == kNoNode)
    return kNoNode;
  NodeId item = finish(NodeKind::FnItem, s);
  if (!at_end()) return fail_unexpected();
  return item;
}

}  // namespace kestrin
