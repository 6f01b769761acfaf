/*
 * Keeps a user's `expect` attributes from going unfulfilled when the wrapping stops a lint from
 * being drawn: such lints move from the `expect` to an `allow`, which holds whether or not the
 * lint fires. `print_attribute` asks `relax_expectation` for a replacement and prints the
 * attribute as written when there is none. The replacement comes from matching the attribute's
 * tokens, splitting its list and sorting the items into kept and relaxed. Positions are indices
 * into the tree's token buffer, where an Open's `match` is the index of its Close.
 */
#include "expand/hidden_lints.h"

#include <string_view>

#include "base/vec.h"

namespace kestrin {
namespace {

// The tokens of an `expect` attribute: `#` `!`? `[` `expect` `(` .. `)` `]`.
struct ExpectParts {
  uint32_t bracket = 0;  // the Open of `[`
  uint32_t name = 0;     // `expect`
  uint32_t paren = 0;    // the Open of `(`
};

Opt<ExpectParts> expect_parts(const TokenBuffer& t, const Node& n) {
  uint32_t i = n.first;
  if (i >= n.end || !t.is_punct(i, '#')) return none;
  ++i;
  if (i < n.end && t.is_punct(i, '!')) ++i;
  // The bound comes first because `name` and `paren` are read at `i + 1` and `i + 2` below. The
  // bracket has to close on the node's last token.
  if (i + 2 >= n.end || t[i].kind != TokenKind::Open ||
      t[i].delim != Delimiter::Bracket || t[i].match + 1 != n.end)
    return none;
  ExpectParts p{i, i + 1, i + 2};
  // `expect(..)` and nothing else inside the brackets.
  if (!t.is_ident(p.name, "expect") || t[p.name].raw ||
      t[p.paren].kind != TokenKind::Open ||
      t[p.paren].delim != Delimiter::Paren ||
      t[p.paren].match + 1 != t[p.bracket].match)
    return none;
  return p;
}

// One comma-separated item of the list: tokens [begin, end).
struct Item {
  uint32_t begin, end;
};

// Splits at top-level commas only: `(a, b(c, d),)` gives `a` and `b(c, d)`. Empty pieces are
// dropped, so a trailing comma adds no item.
Vec<Item> list_items(const TokenBuffer& t, uint32_t open) {
  Vec<Item> items;
  uint32_t close = t[open].match;
  uint32_t begin = open + 1;
  for (uint32_t i = begin; i < close; ++i) {
    if (t[i].kind == TokenKind::Open) {
      // Lands on the group's Close, which `++i` then steps over, so commas inside the group are
      // not seen.
      i = t[i].match;
    } else if (t.is_punct(i, ',')) {
      if (i > begin) items.push_back({begin, i});
      begin = i + 1;
    }
  }
  if (close > begin) items.push_back({begin, close});
  return items;
}

// `reason = ".."`.
bool is_reason(const TokenBuffer& t, const Item& item) {
  return item.end - item.begin >= 2 && t.is_ident(item.begin, "reason") &&
         t.is_punct(item.begin + 1, '=');
}

// Whether `name` (a lint of the `clippy` tool) is hidden, or a group that
// holds a hidden lint.
bool names_hidden(std::string_view name, HiddenLints hidden) {
  using L = HiddenLints;
  if (name == "unnecessary_wraps") return hidden.has(L::kUnnecessaryWraps);
  if (name == "needless_return") return hidden.has(L::kNeedlessReturn);
  if (name == "needless_pass_by_value")
    return hidden.has(L::kNeedlessPassByValue);
  if (name == "manual_async_fn") return hidden.has(L::kManualAsyncFn);
  if (name == "pedantic")
    return hidden.has(L::kUnnecessaryWraps) ||
           hidden.has(L::kNeedlessPassByValue);
  // `all` does not take in the pedantic lints, so with only `kUnnecessaryWraps` hidden an
  // `expect(clippy::all)` stays as written.
  if (name == "style" || name == "all")
    return hidden.has(L::kNeedlessReturn) || hidden.has(L::kManualAsyncFn);
  return false;
}

// `clippy::name`, however spaced (`::` is two tokens either way).
bool is_hidden_lint(const TokenBuffer& t, const Item& item,
                    HiddenLints hidden) {
  uint32_t i = item.begin;
  // The length is tested before any token is read. A lint without the `clippy::` path never
  // matches and stays expected.
  return item.end - i == 4 && t.is_ident(i, "clippy") &&
         t.is_punct(i + 1, ':') && t.is_punct(i + 2, ':') &&
         t[i + 3].kind == TokenKind::Ident &&
         names_hidden(t.text(i + 3), hidden);
}

// `#` `!`? `[` `$name` `(` $items, $reason? `)` `]`, with the spans of the
// attribute as written.
void emit_attribute(const TokenBuffer& t, const Node& n, const ExpectParts& p,
                    std::string_view name, const Vec<Item>& items,
                    const Item* reason, TokenBuffer& out) {
  // Copies `#` and the `!` if there is one, so an inner attribute stays inner.
  out.append_range(t, n.first, p.bracket);
  out.push_open(Delimiter::Bracket, t[p.bracket].span, t[p.bracket].group_span);
  out.push_ident(name, false, t[p.name].span);
  out.push_open(Delimiter::Paren, t[p.paren].span, t[p.paren].group_span);
  SpanId comma = t[t[p.paren].match].span;
  for (const Item& item : items) {
    if (&item != &items.front()) out.push_punct(',', Spacing::Alone, comma);
    out.append_range(t, item.begin, item.end);
  }
  // The comma is written unconditionally, so `items` must not be empty; both calls in
  // `relax_expectation` ensure that.
  if (reason) {
    out.push_punct(',', Spacing::Alone, comma);
    out.append_range(t, reason->begin, reason->end);
  }
  out.push_close(t[t[p.paren].match].span);
  out.push_close(t[t[p.bracket].match].span);
}

}  // namespace

// Shares `expect_parts` with `relax_expectation`, so `gen_function` works out the hidden lints
// exactly when some attribute could be relaxed.
bool is_expect_attribute(const SyntaxTree& tree, NodeId attr) {
  return expect_parts(tree.tokens(), tree.node(attr)).has_value();
}

Opt<TokenBuffer> relax_expectation(const SyntaxTree& tree,
                                             NodeId attr,
                                             HiddenLints hidden) {
  if (hidden.empty()) return none;
  const TokenBuffer& t = tree.tokens();
  const Node& n = tree.node(attr);
  Opt<ExpectParts> p = expect_parts(t, n);
  if (!p) return none;
  Vec<Item> kept, relaxed;
  Opt<Item> reason;
  for (const Item& item : list_items(t, p->paren)) {
    if (is_reason(t, item)) {
      reason = item;
    } else if (is_hidden_lint(t, item, hidden)) {
      relaxed.push_back(item);
    } else {
      kept.push_back(item);
    }
  }
  if (relaxed.empty()) return none;
  TokenBuffer out;
  const Item* why = reason ? &*reason : nullptr;
  // With `kNeedlessReturn` hidden, `#[expect(clippy::needless_return, dead_code, reason = "x")]`
  // becomes `#[expect(dead_code, reason = "x")]` followed by `#[allow(clippy::needless_return,
  // reason = "x")]`. If nothing is kept, only the `allow` is written.
  if (!kept.empty()) emit_attribute(t, n, *p, "expect", kept, why, out);
  emit_attribute(t, n, *p, "allow", relaxed, why, out);
  return out;
}

void print_attribute(const SyntaxTree& tree, NodeId attr, HiddenLints hidden,
                     TokenBuffer& out) {
  if (Opt<TokenBuffer> relaxed =
          relax_expectation(tree, attr, hidden)) {
    out.append(*relaxed);
    return;
  }
  print_node(tree, attr, nullptr, out);
}

}  // namespace kestrin
