// Patterns.
#include "syntax/parse_helpers.h"

namespace kestrin {

// A single `|` of an or-pattern, not `||` or `|=`.
static bool peek_alt_bar(const Parser& p) {
  // A test for `|` alone also matches the first half of `||` and `|=`, so both are excluded.
  return p.peek_punct("|") && !p.peek_punct("||") && !p.peek_punct("|=");
}

// `..=` or the old `...`: an inclusive range.
static bool peek_inclusive_range(const Parser& p) {
  return p.peek_punct("..=") || p.peek_punct("...");
}

// Pat = `|`? PatNoAlt (`|` PatNoAlt)*
NodeId Parser::parse_pat() {
  DepthGuard guard(*this);
  if (!guard.ok()) return kNoNode;
  if (peek_alt_bar(*this)) bump();  // the leading `|` stays with the parent
  Start s = start();
  if (parse_pat_no_alt() == kNoNode) return kNoNode;
  // A single alternative gets no wrapper: `a` stays an IdentPat, while `a | b` becomes an OrPat
  // with two children.
  if (!peek_alt_bar(*this)) return tree().last_root();
  while (peek_alt_bar(*this)) {
    bump();
    if (parse_pat_no_alt() == kNoNode) return kNoNode;
  }
  return finish(NodeKind::OrPat, s);
}

// LitPat = `-`? LITERAL
static NodeId parse_lit_pat(Parser& p) {
  Parser::Start s = p.start();
  // After a `-` only a literal will do, so `-X` is an error.
  p.eat_punct("-");
  if (!p.peek_literal()) return p.fail("expected literal");
  p.bump();
  return p.finish(NodeKind::LitPat, s);
}

// PathPat = Path (expression style), including `true` / `false`
static NodeId parse_path_pat(Parser& p) {
  Parser::Start s = p.start();
  // `true` and `false` are keywords that parse_path does not accept as segments, so they get their
  // path node by another route.
  NodeId path = p.peek_keyword("true") || p.peek_keyword("false")
                    ? parse_keyword_path(p)
                    : p.parse_path(Parser::PathStyle::Expr);
  if (path == kNoNode) return kNoNode;
  return p.finish(NodeKind::PathPat, s);
}

// RangeEnd = LitPat | PathPat | GroupPat
static bool peek_range_end(const Parser& p) {
  // Also decides whether `a..` has an upper end: in `1.. => x` nothing here matches and the range
  // stays open.
  return p.peek_literal() || (p.peek_punct("-") && p.peek_literal(1)) ||
         p.peek_group(Delimiter::None) ||
         (peek_path_start(p) && !p.peek_keyword("_"));
}

// Invisible groups may nest, so it calls itself until it meets a literal or a path, and each group
// level adds one GroupPat.
static NodeId parse_range_end(Parser& p) {
  if (!peek_range_end(p)) return p.fail("expected pattern");
  // The `-` needs no second look, because peek_range_end has already required a literal after it.
  if (p.peek_literal() || p.peek_punct("-")) return parse_lit_pat(p);
  if (p.peek_group(Delimiter::None)) {
    Parser::Start s = p.start();
    p.enter_group(Delimiter::None);
    if (parse_range_end(p) == kNoNode || !p.leave_group()) return kNoNode;
    return p.finish(NodeKind::GroupPat, s);
  }
  return parse_path_pat(p);
}

// RangePat = RangeEnd (`..=` | `...`) RangeEnd | RangeEnd `..` RangeEnd?
// The lower end is finished and waits at `s`.
static NodeId parse_range_rest(Parser& p, Parser::Start s) {
  if (peek_inclusive_range(p)) {
    // `..=` and `...` are three punctuation tokens each. An upper end must follow, so `1..=` alone
    // fails.
    p.bump_token();
    p.bump_token();
    p.bump_token();
    if (parse_range_end(p) == kNoNode) return kNoNode;
  } else {
    p.eat_punct("..");
    if (peek_range_end(p) && parse_range_end(p) == kNoNode) return kNoNode;
  }
  // `s` lies before the lower end, so finishing there takes both ends as children. For `..=5`
  // there is just the upper one.
  return p.finish(NodeKind::RangePat, s);
}

// The two dots are also the start of `..=` and `...`, so this one test finds all range operators.
// parse_range_rest tells them apart by trying the longer ones first.
static bool peek_range_op(const Parser& p) { return p.peek_punct(".."); }

// A list of patterns up to the end of the current group:
// (Pat (`,` Pat)* `,`?)?  Sets `trailing_comma` and returns the count.
static bool parse_pat_list(Parser& p, size_t& count, bool& trailing_comma) {
  count = 0;
  trailing_comma = false;
  // Expects the caller to have entered the group, and leaves it on success. `(a, b,)` gives a
  // count of 2 with a trailing comma, `()` gives 0 without one.
  while (!p.at_end()) {
    if (p.parse_pat() == kNoNode) return false;
    ++count;
    trailing_comma = p.eat_punct(",");
    if (!trailing_comma) break;
  }
  return p.leave_group();
}

// TuplePat = `(` (Pat `,`)* Pat? `)`; ParenPat = `(` Pat `)`
static NodeId parse_paren_pat(Parser& p) {
  Parser::Start s = p.start();
  p.enter_group(Delimiter::Paren);
  size_t count;
  bool comma;
  if (!parse_pat_list(p, count, comma)) return kNoNode;
  // `(..)` is a tuple pattern.
  bool paren = count == 1 && !comma &&
               p.tree().kind(p.tree().last_root()) != NodeKind::RestPat;
  // `(a)` is a ParenPat. `(a,)`, `()` and `(a, b)` are tuples, by their comma or their count.
  return p.finish(paren ? NodeKind::ParenPat : NodeKind::TuplePat, s);
}

// FieldPat = Attribute* (Member `:` Pat | `box`? `ref`? `mut`? Name)
// StructPat = Path `{` (FieldPat (`,` FieldPat)* `,`?)? (Attribute* `..`)? `}`
static NodeId parse_struct_pat_fields(Parser& p, Parser::Start s) {
  p.enter_group(Delimiter::Brace);
  while (!p.at_end()) {
    // Taken before the attributes, so they fall inside the FieldPat, or inside the RestPat when
    // they precede `..`.
    Parser::Start f = p.start();
    p.parse_outer_attrs();
    if (p.peek_punct("..") && !p.peek_punct("..=")) {
      p.eat_punct("..");
      p.finish(NodeKind::RestPat, f);
      // `..` has to come last, so the loop ends here without looking for a comma.
      break;
    }
    // A member is a name or an index, as in `x: p` or `0: p`. Without a `:` after it, the field is
    // the shorthand form.
    bool named = (p.peek_ident() || p.peek_integer_literal()) &&
                 p.peek_punct_at(p.ahead(1), ":") &&
                 !p.peek_punct_at(p.ahead(1), "::");
    if (named) {
      Parser::Start m = p.start();
      p.bump();
      p.finish(NodeKind::Member, m);
      p.eat_punct(":");
      if (p.parse_pat() == kNoNode) return kNoNode;
    } else {
      // In the shorthand `ref mut x` the IdentPat is finished at `b` with both flags, then wrapped
      // by the FieldPat finished at `f`.
      Parser::Start b = p.start();
      uint16_t flags = 0;
      if (p.eat_keyword("ref")) flags |= NodeFlags::Ref;
      if (p.eat_keyword("mut")) flags |= NodeFlags::Mut;
      if (p.parse_name() == kNoNode) return kNoNode;
      p.finish(NodeKind::IdentPat, b, flags);
    }
    p.finish(NodeKind::FieldPat, f);
    if (!p.eat_punct(",")) break;
  }
  if (!p.leave_group()) return kNoNode;
  return p.finish(NodeKind::StructPat, s);
}

// IdentPat = `ref`? `mut`? Name (`@` PatNoAlt)?
static NodeId parse_ident_pat(Parser& p) {
  Parser::Start s = p.start();
  uint16_t flags = 0;
  if (p.eat_keyword("ref")) flags |= NodeFlags::Ref;
  if (p.eat_keyword("mut")) flags |= NodeFlags::Mut;
  // `self` is a keyword, so it is read with parse_name_any, as path segments are.
  if (p.peek_keyword("self")) {
    p.parse_name_any();
  } else if (p.parse_name() == kNoNode) {
    return kNoNode;
  }
  if (p.peek_punct("@")) {
    p.bump();
    // The subpattern takes no alternatives: `x @ 1 | 2` reads as `(x @ 1) | 2`, and the wider
    // meaning needs `x @ (1 | 2)`.
    if (p.parse_pat_no_alt() == kNoNode) return kNoNode;
  }
  return p.finish(NodeKind::IdentPat, s, flags);
}

// Is the identifier at the cursor a binding rather than a path?
static bool peek_binding(const Parser& p) {
  if (p.peek_keyword("ref") || p.peek_keyword("mut")) return true;
  if (!p.peek_declared_name() && !p.peek_keyword("self")) return false;
  if (p.peek_punct_at(p.ahead(1), "::")) return false;
  // `Some(x)` and `P { x }` start with a path, not a binding.
  if (p.peek_group(Delimiter::Paren, 1) || p.peek_group(Delimiter::Brace, 1))
    return false;
  uint32_t next = p.ahead(1);
  if (p.peek_punct_at(next, "!") && !p.peek_punct_at(next, "!=")) return false;
  // In `A..=B` the name is a constant used as the lower end.
  if (p.peek_punct_at(next, "..")) return false;
  // A lone name is taken as a binding. Syntax cannot tell a constant or unit variant such as
  // `None` from a new variable, so both come out as IdentPat.
  return true;
}

// PathBased = MacroPat | StructPat | TupleStructPat | RangePat | PathPat
static NodeId parse_path_based_pat(Parser& p) {
  Parser::Start s = p.start();
  if (p.parse_path(Parser::PathStyle::Expr) == kNoNode) return kNoNode;
  if (p.peek_punct("!") && !p.peek_punct("!=") &&
      (p.peek_group(Delimiter::Paren, 1) || p.peek_group(Delimiter::Brace, 1) ||
       p.peek_group(Delimiter::Bracket, 1))) {
    // Takes the `!` and then the whole group, whose contents stay unparsed.
    p.bump();
    p.bump();
    return p.finish(NodeKind::MacroPat, s);
  }
  if (p.peek_group(Delimiter::Brace)) return parse_struct_pat_fields(p, s);
  if (p.peek_group(Delimiter::Paren)) {
    p.enter_group(Delimiter::Paren);
    size_t count;
    bool comma;
    if (!parse_pat_list(p, count, comma)) return kNoNode;
    return p.finish(NodeKind::TupleStructPat, s);
  }
  // The path is finished as a PathPat before the range test, so that in `A..=B` it becomes the
  // lower end that parse_range_rest adopts.
  p.finish(NodeKind::PathPat, s);
  if (peek_range_op(p)) return parse_range_rest(p, s);
  return p.tree().last_root();
}

// PatNoAlt = IdentPat | WildPat | RestPat | LitPat | RangePat | PathPat
//          | StructPat | TupleStructPat | TuplePat | ParenPat | SlicePat
//          | RefPat | MacroPat | ConstBlockPat | GroupPat
NodeId Parser::parse_pat_no_alt() {
  DepthGuard guard(*this);
  if (!guard.ok()) return kNoNode;
  Start s = start();
  if (peek_group(Delimiter::None)) {
    enter_group(Delimiter::None);
    if (parse_pat() == kNoNode || !leave_group()) return kNoNode;
    finish(NodeKind::GroupPat, s);
    // A fragment can be the lower end of a range, as in `$lo..=9`.
    if (peek_range_op(*this)) return parse_range_rest(*this, s);
    return tree().last_root();
  }
  if (peek_keyword("_")) {
    bump();
    return finish(NodeKind::WildPat, s);
  }
  // Must come before the `..` test, which would match `..=b` as well and leave the `=` behind.
  if (peek_punct("..=")) {
    // A range with no lower end: `..=b`.
    return parse_range_rest(*this, s);
  }
  if (peek_punct("..")) {
    eat_punct("..");
    return finish(NodeKind::RestPat, s);
  }
  if (peek_punct("&")) {
    // Takes one `&` only, so `&&x` becomes a RefPat within a RefPat. In `&mut x` the `mut` goes to
    // the reference, not to the binding, and `&a | b` reads as `(&a) | b`.
    bump();
    uint16_t flags = eat_keyword("mut") ? NodeFlags::Mut : 0;
    if (parse_pat_no_alt() == kNoNode) return kNoNode;
    return finish(NodeKind::RefPat, s, flags);
  }
  if (peek_group(Delimiter::Paren)) return parse_paren_pat(*this);
  if (peek_group(Delimiter::Bracket)) {
    enter_group(Delimiter::Bracket);
    size_t count;
    bool comma;
    if (!parse_pat_list(*this, count, comma)) return kNoNode;
    return finish(NodeKind::SlicePat, s);
  }
  if (peek_keyword("const") && peek_group(Delimiter::Brace, 1)) {
    bump();
    if (parse_block() == kNoNode) return kNoNode;
    return finish(NodeKind::ConstBlockPat, s);
  }
  if (peek_literal() || (peek_punct("-") && peek_literal(1))) {
    if (parse_lit_pat(*this) == kNoNode) return kNoNode;
    // `1..=9` arrives here with a finished LitPat for the 1, which becomes the lower end.
    if (peek_range_op(*this)) return parse_range_rest(*this, s);
    return tree().last_root();
  }
  if (peek_keyword("true") || peek_keyword("false")) {
    parse_path_pat(*this);
    return tree().last_root();
  }
  // Must precede the path test, because a plain name such as `x` passes both.
  if (peek_binding(*this)) return parse_ident_pat(*this);
  if (peek_path_start(*this)) return parse_path_based_pat(*this);
  return fail("expected pattern");
}

}  // namespace kestrin
