// Attributes, visibility, names and lifetimes.
#include "syntax/parse_helpers.h"

namespace kestrin {

bool is_punct_token(const TokenBuffer& t, uint32_t i, uint32_t limit,
                    char c) {
  return i < limit && t[i].kind == TokenKind::Punct && t[i].punct == c;
}

// OuterAttribute = `#` `[` tokens `]`
bool Parser::parse_outer_attrs() {
  while (peek_punct("#") && peek_group(Delimiter::Bracket, 1)) {
    Start s = start();
    bump();
    bump();
    finish(NodeKind::Attribute, s);
  }
  return !failed();
}

// InnerAttribute = `#` `!` `[` tokens `]`
bool Parser::parse_inner_attrs() {
  while (peek_punct("#") && peek_token(1) != nullptr &&
         peek_token(1)->kind == TokenKind::Punct &&
         peek_token(1)->punct == '!' && peek_group(Delimiter::Bracket, 2)) {
    Start s = start();
    bump();
    bump();
    bump();
    finish(NodeKind::Attribute, s, NodeFlags::Inner);
  }
  return !failed();
}

// Is the parenthesised group at tree n a visibility restriction:
// `(crate)`, `(self)`, `(super)` or `(in path)`?
static bool peek_restriction(const Parser& p, uint32_t n) {
  if (!p.peek_group(Delimiter::Paren, n)) return false;
  const TokenBuffer& t = p.tokens();
  uint32_t open = p.ahead(n);
  uint32_t close = t[open].match;
  uint32_t first = open + 1;
  if (first >= close || t[first].kind != TokenKind::Ident || t[first].raw)
    return false;
  std::string_view word = t.text(first);
  if (word == "in") return true;
  return first + 1 == close &&
         (word == "crate" || word == "self" || word == "super");
}

// Pieces of a visibility after the cursor: `pub` Restriction? | `crate`.
static bool parse_visibility_tokens(Parser& p) {
  if (p.eat_keyword("crate")) return true;  // 2015 `crate` visibility
  p.eat_keyword("pub");
  if (!peek_restriction(p, 0)) return true;
  p.enter_group(Delimiter::Paren);
  if (p.eat_keyword("in")) {
    if (p.parse_path(Parser::PathStyle::Mod) == kNoNode) return false;
  } else {
    p.bump();
  }
  return p.leave_group();
}

// Visibility = `pub` (`(` (`crate` | `self` | `super` | `in` Path) `)`)?
//            | `crate`
//            | an invisible group holding one of these, or nothing
NodeId Parser::parse_visibility() {
  Start s = start();
  if (peek_group(Delimiter::None)) {
    uint32_t open = ahead(0);
    uint32_t close = toks_[open].match;
    if (open + 1 == close) {  // an empty `$vis`
      bump();
      return kNoNode;
    }
    if (!toks_.is_ident(open + 1, "pub")) return kNoNode;
    enter_group(Delimiter::None);
    if (!parse_visibility_tokens(*this) || !leave_group()) return kNoNode;
    return finish(NodeKind::Visibility, s);
  }
  // The 2015 `crate` visibility: `crate fn f()`, never `crate::path`.
  bool crate_vis = peek_keyword("crate") && peek_ident(1);
  if (!peek_keyword("pub") && !crate_vis) return kNoNode;
  if (!parse_visibility_tokens(*this)) return kNoNode;
  return finish(NodeKind::Visibility, s);
}

// Name = IDENTIFIER (not a keyword, unless raw)
NodeId Parser::parse_name() {
  if (!peek_declared_name()) {
    const Token* t = peek_token();
    if (t != nullptr && t->kind == TokenKind::Ident)
      return fail("expected identifier, found keyword `" +
                  std::string(tokens().text(*t)) + "`");
    return fail("expected identifier");
  }
  Start s = start();
  bump();
  return finish(NodeKind::Name, s);
}

// NameAny = IDENTIFIER (keywords included)
NodeId Parser::parse_name_any() {
  if (!peek_ident()) return fail("expected identifier");
  Start s = start();
  bump();
  return finish(NodeKind::Name, s);
}

// Lifetime = `'` IDENTIFIER (the quote joint to the identifier)
NodeId Parser::parse_lifetime() {
  if (!peek_lifetime()) return fail("expected lifetime");
  Start s = start();
  if (lifetime_trees() == 1) {
    bump();  // the invisible group of a fragment, as one lifetime
  } else {
    bump_token();
    bump_token();
  }
  return finish(NodeKind::Lifetime, s);
}

}  // namespace kestrin
