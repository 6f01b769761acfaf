// Items: the dispatch on the item's leading keywords, macro items, item
// bodies and whole source files.
#include "syntax/parse_item_kinds.h"

namespace kestrin {

// Index of the token after the tree at `i`. A group is skipped whole through its match: one that
// opens at 4 and closes at 9 gives 10.
static uint32_t next_tree(const TokenBuffer& t, uint32_t i) {
  return t[i].kind == TokenKind::Open ? t[i].match + 1 : i + 1;
}

// The limit is tested first, so a lookahead past the end of the region answers false and does not
// read a token outside it.
static bool is_word(const TokenBuffer& t, uint32_t i, uint32_t limit,
                    std::string_view w) {
  return i < limit && t.is_ident(i, w);
}

// Works on token indexes and consumes nothing. It strips attributes and invisible groups, then
// judges by the leading word and the tree after it. Words that can also begin an expression or
// serve as plain names, such as `unsafe`, `union` or `default`, need a fitting second word.
bool item_starts_at(const Parser& p, uint32_t i, uint32_t limit) {
  const TokenBuffer& t = p.tokens();
  for (;;) {
    // Outer attributes.
    while (is_punct_token(t, i, limit, '#') && i + 1 < limit &&
           t[i + 1].kind == TokenKind::Open &&
           t[i + 1].delim == Delimiter::Bracket)
      i = next_tree(t, i + 1);
    // Only attributes or empty fragments were left, and those alone are no item.
    if (i >= limit) return false;
    if (t[i].kind != TokenKind::Open || t[i].delim != Delimiter::None) break;
    // `$vis` (possibly empty: look past it) or `$i:item` (look inside).
    // A loop, not recursion: fragments may nest without bound.
    uint32_t close = t[i].match;
    // An empty group that opens at 5 closes at 6, so the scan goes on at 7 with the limit
    // unchanged.
    if (i + 1 == close) {
      i = close + 1;
    } else {
      // Inside a filled fragment its close becomes the limit, so the second word is not taken from
      // beyond the fragment.
      limit = close;
      ++i;
    }
  }
  // A raw identifier such as `r#fn` is a name, whatever its text says.
  if (t[i].kind != TokenKind::Ident || t[i].raw) return false;
  uint32_t j = next_tree(t, i);
  auto next_is = [&](std::string_view w) { return is_word(t, j, limit, w); };
  auto next_ident = [&] {
    return j < limit && t[j].kind == TokenKind::Ident;
  };
  std::string_view w = t.text(i);
  if (w == "pub" || w == "fn" || w == "struct" || w == "enum" ||
      w == "trait" || w == "impl" || w == "mod" || w == "use")
    return true;
  if (w == "type") return next_ident();
  // `static move ||`, `static async` and `static ||` begin closures or async blocks, not items.
  if (w == "static")
    return next_ident() && !next_is("move") && !next_is("async");
  if (w == "extern")
    return next_is("crate") || next_is("fn") ||
           (j < limit && t[j].kind == TokenKind::Literal) ||
           (j < limit && t[j].kind == TokenKind::Open &&
            t[j].delim == Delimiter::Brace);
  // `const { ... }` and `const move ||` are expressions, while `const _: T` is an item.
  if (w == "const")
    return (next_ident() && !next_is("move") && !next_is("static")) ||
           next_is("_");
  if (w == "unsafe")
    return next_is("fn") || next_is("impl") || next_is("trait") ||
           next_is("auto") || next_is("extern") || next_is("mod");
  if (w == "async") return next_is("fn") || next_is("unsafe");
  if (w == "safe") return next_is("fn") || next_is("static");
  // `union U` is an item. In `union = 3` or `union as u8` the word is an ordinary name, hence the
  // test for a non-keyword.
  if (w == "union") return next_ident() && !is_keyword(t.text(j));
  if (w == "auto") return next_is("trait");
  if (w == "default")
    return next_is("fn") || next_is("impl") || next_is("unsafe") ||
           next_is("const") || next_is("async") || next_is("type");
  // The name after `!` is required. Other macro calls such as `foo! {}` end in false, so a caller
  // that wants them must also ask peek_macro_call.
  if (w == "macro_rules")
    return is_punct_token(t, j, limit, '!') && j + 1 < limit &&
           t[j + 1].kind == TokenKind::Ident;
  if (w == "macro") return next_ident();
  return false;
}

// ahead() turns a count of token trees into the token index that item_starts_at expects.
bool Parser::peek_item_after_attrs(uint32_t n) const {
  return item_starts_at(*this, ahead(n), limit_);
}

// Walks tokens without consuming any. For `a::b!(x)` the index goes from 0 to 1 past `a`, to 4
// past `::b`, then over the `!` to the group at 5. The `::` counts as two tokens, which gives the
// steps of 2 and 3.
bool Parser::peek_macro_call() const {
  // Every segment must be one a path can have, so that `if !(a) {}` is no
  // call of a macro `if`. Only punctuation and identifiers stand between
  // the cursor and `i`, so token offsets are token-tree offsets here.
  auto segment_at = [&](uint32_t i) {
    return i < limit_ && peek_path_segment_ident(*this, i - pos_);
  };
  uint32_t i = pos_;
  if (peek_punct_at(i, "::")) i += 2;
  if (!segment_at(i)) return false;
  ++i;
  while (peek_punct_at(i, "::") && segment_at(i + 2)) i += 3;
  // `a != b` also has a `!` after a path, so the joined form is excluded.
  if (!is_punct_token(toks_, i, limit_, '!') || peek_punct_at(i, "!="))
    return false;
  ++i;
  if (i < limit_ && toks_[i].kind == TokenKind::Ident &&
      toks_.is_ident(pos_, "macro_rules"))
    ++i;  // `macro_rules! name { ... }`
  // An invisible group does not count as the delimiters of a call.
  return i < limit_ && toks_[i].kind == TokenKind::Open &&
         toks_[i].delim != Delimiter::None;
}

// MacroRulesItem = `macro_rules` `!` Name DelimitedGroup `;`?
static NodeId parse_macro_rules_item(Parser& p, Parser::Start s) {
  // parse_item has already seen both tokens and the name after them, so these bumps need no
  // checks.
  p.bump();  // `macro_rules`
  p.bump();  // `!`
  if (p.parse_name_any() == kNoNode) return kNoNode;
  // Recorded before the group is consumed, because the `;` rule below depends on it: `macro_rules!
  // m (...)` needs a `;`, the braced form does not.
  bool braces = p.peek_group(Delimiter::Brace);
  if (!braces && !p.peek_group(Delimiter::Paren) &&
      !p.peek_group(Delimiter::Bracket))
    return p.fail("expected curly braces");
  // The group is passed over as one tree, so the macro's rules are not parsed.
  p.bump();
  if (!braces && !p.expect_punct(";")) return kNoNode;
  return p.finish(NodeKind::MacroRulesItem, s);
}

// Macro2Item = `macro` Name (`(` tokens `)`)? `{` tokens `}`
static NodeId parse_macro2_item(Parser& p, Parser::Start s) {
  p.bump();  // `macro`
  if (p.parse_name() == kNoNode) return kNoNode;
  // The short form `macro m($x) { ... }` has a parameter group first; the long form has only the
  // braces.
  if (p.peek_group(Delimiter::Paren)) p.bump();
  if (!p.peek_group(Delimiter::Brace)) return p.fail("expected curly braces");
  p.bump();
  return p.finish(NodeKind::Macro2Item, s);
}

// MacroItem = Path `!` (`(` tokens `)` `;` | `[` tokens `]` `;`
//                       | `{` tokens `}`)
static NodeId parse_macro_item(Parser& p, Parser::Start s) {
  // Mod style takes no generic arguments, so the path stops right at the `!` that peek_macro_call
  // found.
  if (p.parse_path(Parser::PathStyle::Mod) == kNoNode) return kNoNode;
  p.bump();  // `!`
  bool braces = p.peek_group(Delimiter::Brace);
  p.bump();
  if (!braces && !p.expect_punct(";")) return kNoNode;
  return p.finish(NodeKind::MacroItem, s);
}

// Builds no node and so returns a bool. An empty `{}` succeeds, and the first item that fails ends
// the body. Nested modules come back here through parse_item, whose depth guard limits them.
bool parse_item_body(Parser& p) {
  if (!p.enter_group(Delimiter::Brace) || !p.parse_inner_attrs())
    return false;
  while (!p.at_end()) {
    if (p.parse_item() == kNoNode) return false;
  }
  return p.leave_group();
}

// Reports what an item may start with.
static NodeId fail_expected_item(Parser& p) {
  Parser::Lookahead look(p);
  for (std::string_view kw :
       {"fn", "struct", "enum", "union", "trait", "impl", "type", "const",
        "static", "mod", "use", "extern", "unsafe", "async"})
    look.keyword(kw);
  // False because parse_item gets here only after peek_macro_call has said no.
  look.other(false, "macro invocation");
  return look.error();
}

// Item = Attribute* Visibility? `default`? ItemKind
//      | Attribute* GroupItem
NodeId Parser::parse_item() {
  DepthGuard guard(*this);
  if (!guard.ok()) return kNoNode;
  Start s = start();
  parse_outer_attrs();
  if (peek_group(Delimiter::None)) {
    uint32_t open = ahead(0);
    uint32_t close = toks_[open].match;
    bool visibility = open + 1 == close || toks_.is_ident(open + 1, "pub");
    if (!visibility) {
      // GroupItem = an invisible group holding an Item
      enter_group(Delimiter::None);
      // Attributes read before the group belong to the GroupItem, those inside it to the inner
      // item.
      if (parse_item() == kNoNode || !leave_group()) return kNoNode;
      return finish(NodeKind::GroupItem, s);
    }
  }
  parse_visibility();
  // A missing visibility is normal, so failed() is what separates it from a malformed one.
  if (failed()) return kNoNode;
  // `default` is also a plain name. It is consumed only if item_starts_at accepts the word after
  // it, so in `default::m!()` it stays part of the path.
  if (peek_keyword("default") && item_starts_at(*this, ahead(0), limit_) &&
      !peek_punct_at(ahead(1), "!"))
    bump();  // specialization's `default fn`, `default impl`

  // Has to come first: `const fn`, `unsafe fn` and `extern "C" fn` start with words that later
  // tests claim, and `const fn f()` would otherwise reach parse_const_item.
  if (peek_fn_after_qualifiers(*this)) return parse_fn_item(*this, s);
  if (peek_keyword("struct")) return parse_struct_item(*this, s);
  if (peek_keyword("enum")) return parse_enum_item(*this, s);
  if (peek_keyword("union") && peek_nonkeyword_ident(1))
    return parse_union_item(*this, s);
  if (peek_keyword("trait") || (peek_keyword("auto") && peek_keyword("trait", 1)) ||
      (peek_keyword("unsafe") &&
       (peek_keyword("trait", 1) || peek_keyword("auto", 1))))
    return parse_trait_item(*this, s);
  if (peek_keyword("impl") ||
      (peek_keyword("unsafe") && peek_keyword("impl", 1)))
    return parse_impl_item(*this, s);
  if (peek_keyword("type")) return parse_type_alias_item(*this, s);
  if (peek_keyword("const")) return parse_const_item(*this, s);
  if (peek_keyword("static") ||
      ((peek_keyword("unsafe") || peek_keyword("safe")) &&
       peek_keyword("static", 1)))
    return parse_static_item(*this, s);
  if (peek_keyword("mod") || (peek_keyword("unsafe") && peek_keyword("mod", 1)))
    return parse_mod_item(*this, s);
  if (peek_keyword("use")) return parse_use_item(*this, s);
  // Must precede the extern block test, which takes any remaining `extern`.
  if (peek_keyword("extern") && peek_keyword("crate", 1))
    return parse_extern_crate_item(*this, s);
  if (peek_keyword("extern") ||
      (peek_keyword("unsafe") && peek_keyword("extern", 1)))
    return parse_extern_block_item(*this, s);
  // Goes before the general macro test, which would also match `macro_rules! m { ... }`.
  if (peek_keyword("macro_rules") && peek_punct_at(ahead(1), "!") &&
      peek_ident(2))
    return parse_macro_rules_item(*this, s);
  if (peek_keyword("macro") && peek_ident(1))
    return parse_macro2_item(*this, s);
  if (peek_macro_call()) return parse_macro_item(*this, s);
  return fail_expected_item(*this);
}

// SourceFile = InnerAttribute* Item*
NodeId Parser::parse_source_file() {
  Start s = start();
  parse_inner_attrs();
  // There is no recovery: the first item that fails ends the whole file.
  while (!at_end()) {
    if (parse_item() == kNoNode) return kNoNode;
  }
  return finish(NodeKind::SourceFile, s);
}

}  // namespace kestrin
