// Generic parameters, where clauses and bounds.
#include "syntax/parse_helpers.h"

namespace kestrin {

// LifetimeParam = Attribute* Lifetime (`:` Lifetime (`+` Lifetime)* `+`?)?
static NodeId parse_lifetime_param(Parser& p, Parser::Start s) {
  // Only the lifetime itself is required. The caller takes `s` before it reads the attributes, so
  // they become children of this node.
  if (p.parse_lifetime() == kNoNode) return kNoNode;
  if (p.eat_punct(":")) {
    // The bound list may be empty or end in `+`: both `'a:` and `'a: 'b +` leave the loop without
    // an error.
    while (p.peek_lifetime()) {
      p.parse_lifetime();
      if (!p.eat_punct("+")) break;
    }
  }
  return p.finish(NodeKind::LifetimeParam, s);
}

// BoundLifetimes = `for` `<` (LifetimeParam (`,` LifetimeParam)* `,`?)? `>`
NodeId Parser::parse_bound_lifetimes() {
  Start s = start();
  if (!expect_keyword("for") || !expect_punct("<")) return kNoNode;
  while (!peek_punct(">")) {
    Start param = start();
    parse_outer_attrs();
    // A `for<...>` list holds lifetimes alone, so `for<T>` fails here.
    if (parse_lifetime_param(*this, param) == kNoNode) return kNoNode;
    // With no comma the list must be over. For `for<'a 'b>` the loop stops at `'b` and the `>`
    // check below fails.
    if (!eat_punct(",")) break;
  }
  if (!expect_punct(">")) return kNoNode;
  return finish(NodeKind::BoundLifetimes, s);
}

// TypeParam = Attribute* Name (`:` Bounds)? (`=` Type)?
// ConstParam = Attribute* `const` Name `:` Type (`=` ConstArg | Path)?
static NodeId parse_generic_param(Parser& p) {
  Parser::Start s = p.start();
  p.parse_outer_attrs();
  // The kind is chosen after the attributes, so `s` is handed on and `#[a] 'x` keeps its attribute
  // inside the LifetimeParam.
  if (p.peek_lifetime()) return parse_lifetime_param(p, s);
  if (p.eat_keyword("const")) {
    if (p.parse_name() == kNoNode || !p.expect_punct(":") ||
        p.parse_type() == kNoNode)
      return kNoNode;
    if (p.eat_punct("=")) {
      // Literals, negated literals, blocks and `true` / `false` are const arguments. Any other
      // default has to be a path.
      if (peek_const_arg(p)) {
        if (parse_const_arg(p) == kNoNode) return kNoNode;
      } else {
        // A named constant: `const N: usize = M`.
        Parser::Start e = p.start();
        if (p.parse_path(Parser::PathStyle::Expr) == kNoNode) return kNoNode;
        // Finishing at `e`, taken just before the path, wraps the Path in a PathExpr and leaves
        // the name and type outside it.
        p.finish(NodeKind::PathExpr, e);
      }
    }
    return p.finish(NodeKind::ConstParam, s);
  }
  if (p.parse_name() == kNoNode) return kNoNode;
  if (p.eat_punct(":")) {
    // The Bounds node starts after the `:`. For `T:` with nothing behind it, parse_bounds_from
    // still finishes an empty Bounds node.
    Parser::Start b = p.start();
    if (parse_bounds_from(p, b, true, false) == kNoNode) return kNoNode;
  }
  if (p.eat_punct("=") && p.parse_type() == kNoNode) return kNoNode;
  return p.finish(NodeKind::TypeParam, s);
}

// Generics = `<` (GenericParam (`,` GenericParam)* `,`?)? `>`
NodeId Parser::parse_generics() {
  // Without a `<` this returns kNoNode and reports nothing, the same value as a real failure. A
  // caller that must tell the two apart has to ask failed().
  if (!peek_punct("<")) return kNoNode;
  DepthGuard guard(*this);
  if (!guard.ok()) return kNoNode;
  Start s = start();
  eat_punct("<");
  while (!peek_punct(">")) {
    if (parse_generic_param(*this) == kNoNode) return kNoNode;
    if (!eat_punct(",")) break;
  }
  if (!expect_punct(">")) return kNoNode;
  return finish(NodeKind::Generics, s);
}

// WherePredicate = Lifetime `:` (Lifetime (`+` Lifetime)* `+`?)?
//                | BoundLifetimes? Type `:` Bounds?
static NodeId parse_where_predicate(Parser& p) {
  Parser::Start s = p.start();
  if (p.peek_lifetime()) {
    p.parse_lifetime();
    if (!p.expect_punct(":")) return kNoNode;
    // As with lifetime parameters, `'a:` with no bounds is accepted, and so is a trailing `+`.
    while (p.peek_lifetime()) {
      p.parse_lifetime();
      if (!p.eat_punct("+")) break;
    }
    return p.finish(NodeKind::WherePredicate, s);
  }
  // The `for<...>` of a predicate is read before its type and becomes an earlier child of the
  // WherePredicate. A `for` inside a bound is read by parse_trait_bound_body instead.
  if (p.peek_keyword("for") && p.parse_bound_lifetimes() == kNoNode)
    return kNoNode;
  if (p.parse_type() == kNoNode || !p.expect_punct(":")) return kNoNode;
  Parser::Start b = p.start();
  if (parse_bounds_from(p, b, true, false) == kNoNode) return kNoNode;
  return p.finish(NodeKind::WherePredicate, s);
}

// Does the where clause end here (at the item's body, `;` or `=`)?
static bool peek_where_end(const Parser& p) {
  // `=` ends the clause for items that go on with a value or type. `==` is ruled out because a
  // test for `=` alone also matches its first half.
  return p.at_end() || p.peek_group(Delimiter::Brace) || p.peek_punct(";") ||
         (p.peek_punct("=") && !p.peek_punct("=="));
}

// WhereClause = `where` (WherePredicate (`,` WherePredicate)* `,`?)?
NodeId Parser::parse_where_clause() {
  if (!peek_keyword("where")) return kNoNode;
  Start s = start();
  bump();
  // The end test runs before each predicate, so an empty `where {` and a trailing comma as in
  // `where T: A, {` both succeed.
  while (!peek_where_end(*this)) {
    if (parse_where_predicate(*this) == kNoNode) return kNoNode;
    // Without a comma the clause simply stops. Whatever follows stays at the cursor for the item
    // rule to accept or reject.
    if (!eat_punct(",")) break;
  }
  return finish(NodeKind::WhereClause, s);
}

// Tells parse_bounds_from whether another bound follows, at the start of a list and after each
// `+`. A false answer ends the list quietly instead of raising an error, so a new form of bound
// must be added here as well as in parse_bound. `dyn` is excluded by hand because
// peek_path_segment_ident accepts it as a segment name.
bool peek_bound_start(const Parser& p) {
  return p.peek_lifetime() || p.peek_punct("?") || p.peek_punct("~") ||
         p.peek_group(Delimiter::Paren) || p.peek_keyword("for") ||
         p.peek_keyword("const") || p.peek_keyword("async") ||
         p.peek_keyword("use") || p.peek_punct("::") ||
         p.peek_group(Delimiter::None) ||
         (peek_path_segment_ident(p) && !p.peek_keyword("dyn"));
}

// UseBound = `use` `<` ((Lifetime | Name) (`,` (Lifetime | Name))* `,`?)? `>`
static NodeId parse_use_bound(Parser& p) {
  Parser::Start s = p.start();
  p.expect_keyword("use");
  if (!p.expect_punct("<")) return kNoNode;
  while (!p.peek_punct(">")) {
    // parse_name_any is also what path segments use for names such as `Self`, so `use<'a, Self>`
    // takes the same route.
    NodeId arg = p.peek_lifetime() ? p.parse_lifetime() : p.parse_name_any();
    if (arg == kNoNode) return kNoNode;
    if (!p.eat_punct(",")) break;
  }
  if (!p.expect_punct(">")) return kNoNode;
  return p.finish(NodeKind::UseBound, s);
}

// TraitBoundBody = BoundLifetimes? (`?` | `~const` | `const` | `async`)*
//                  BoundLifetimes? Path
static bool parse_trait_bound_body(Parser& p) {
  // The binder may stand before the modifiers, as in `for<'a> ?Tr`, or after them, as in `async
  // for<'a> Tr`; the second check below covers the latter.
  if (p.peek_keyword("for") && p.parse_bound_lifetimes() == kNoNode)
    return false;
  for (;;) {
    if (p.eat_punct("?")) continue;
    // `~` counts only together with `const`, so the look one tree ahead comes before anything is
    // consumed. The two bumps take the `~` and the keyword.
    if (p.peek_punct("~") && p.peek_keyword("const", 1)) {
      p.bump();
      p.bump();
      continue;
    }
    if (p.peek_keyword("const") || p.peek_keyword("async")) {
      p.bump();
      continue;
    }
    break;
  }
  if (p.peek_keyword("for") && p.parse_bound_lifetimes() == kNoNode)
    return false;
  // Type style lets the trait carry `<Item = T>` or the `(A) -> B` form.
  return p.parse_path(Parser::PathStyle::Type) != kNoNode;
}

// Bound = Lifetime | UseBound | TraitBound
// TraitBound = TraitBoundBody | `(` TraitBoundBody `)`
//            | an invisible group holding a TraitBoundBody
static NodeId parse_bound(Parser& p) {
  // Bounds recurse through paths, generic arguments and associated item constraints back to here,
  // so the nesting depth is checked on entry.
  Parser::DepthGuard guard(p);
  if (!guard.ok()) return kNoNode;
  // A lifetime bound is returned as it is, without a TraitBound node around it.
  if (p.peek_lifetime()) return p.parse_lifetime();
  if (p.peek_keyword("use") && p.peek_punct_at(p.ahead(1), "<"))
    return parse_use_bound(p);
  Parser::Start s = p.start();
  Delimiter d = Delimiter::Paren;
  // The group is entered after `s` is taken, so `(?Sized)` and `?Sized` both give one TraitBound.
  // `grouped` records that the group must be left again.
  bool grouped = p.peek_group(Delimiter::Paren) ||
                 p.peek_group(Delimiter::None);
  if (grouped) {
    d = p.peek_group(Delimiter::Paren) ? Delimiter::Paren : Delimiter::None;
    p.enter_group(d);
  }
  if (!parse_trait_bound_body(p)) return kNoNode;
  if (grouped && !p.leave_group()) return kNoNode;
  return p.finish(NodeKind::TraitBound, s);
}

// With `first_done` the caller has taken `s` before the first bound, so finishing there adopts it.
// Without `allow_plus` at most one bound is read: for `A + B` the cursor stays on the `+`, which
// then belongs to the caller.
NodeId parse_bounds_from(Parser& p, Parser::Start s, bool allow_plus,
                         bool first_done) {
  if (!first_done) {
    if (!peek_bound_start(p)) {
      // An empty bound list (`T:`) is allowed where a list may end.
      return p.finish(NodeKind::Bounds, s);
    }
    if (parse_bound(p) == kNoNode) return kNoNode;
  }
  while (allow_plus && p.peek_punct("+")) {
    p.bump();
    if (!peek_bound_start(p)) break;  // a trailing `+`
    if (parse_bound(p) == kNoNode) return kNoNode;
  }
  return p.finish(NodeKind::Bounds, s);
}

// Bounds = (Bound (`+` Bound)* `+`?)?
NodeId Parser::parse_bounds() {
  return parse_bounds_from(*this, start(), true, false);
}

}  // namespace kestrin
