#include "syntax/fragment_groups.h"

#include <algorithm>

#include "base/sort.h"
#include "syntax/parser.h"

namespace kestrin {
namespace {

// Expressions that read the same with or without the group around them:
// one token tree, a path, a macro call, a postfix chain (but a field, which
// a following call would turn into a method call).
bool is_operand(const SyntaxTree& tree, NodeId e) {
  switch (tree.kind(e)) {
    case NodeKind::CallExpr: case NodeKind::MethodCallExpr:
    case NodeKind::IndexExpr: case NodeKind::TryExpr:
    case NodeKind::AwaitExpr:
    case NodeKind::LitExpr: case NodeKind::PathExpr:
    case NodeKind::ParenExpr: case NodeKind::TupleExpr:
    case NodeKind::ArrayExpr: case NodeKind::ArrayRepeatExpr:
    case NodeKind::MacroExpr: case NodeKind::GroupExpr:
    case NodeKind::UnderscoreExpr:
    // Block-like expressions keep their statement reading without the
    // group, as when written by hand.
    case NodeKind::BlockExpr: case NodeKind::UnsafeBlockExpr:
    case NodeKind::ConstBlockExpr: case NodeKind::AsyncBlockExpr:
    case NodeKind::IfExpr: case NodeKind::MatchExpr: case NodeKind::LoopExpr:
    case NodeKind::WhileExpr: case NodeKind::ForExpr:
      return true;
    default:
      return false;
  }
}

// `dyn A + B` / `impl A + B`: `&` or `*const` before them would bind to
// the first bound alone.
bool has_top_level_plus(const SyntaxTree& tree, NodeId t) {
  NodeKind k = tree.kind(t);
  if (k != NodeKind::TraitObjectType && k != NodeKind::ImplTraitType)
    return false;
  NodeId bounds = tree.child(t, NodeKind::Bounds);
  if (bounds == kNoNode) return false;
  size_t n = 0;
  for (NodeId c : tree.children(bounds)) (void)c, ++n;
  return n > 1;
}

// After `&`: `mut x` would become `&mut x`, `a..=b` an error, `a | b` an
// or-pattern of the `&` (`ref x` and `ref mut x` read the same).
bool binds_to_ref(const SyntaxTree& tree, NodeId p) {
  switch (tree.kind(p)) {
    case NodeKind::IdentPat:
      return tree.has(p, NodeFlags::Mut) && !tree.has(p, NodeFlags::Ref);
    case NodeKind::RangePat: case NodeKind::OrPat:
      return true;
    default:
      return false;
  }
}

bool is_macro_kind(NodeKind k) {
  return k == NodeKind::MacroExpr || k == NodeKind::MacroStmt ||
         k == NodeKind::MacroType || k == NodeKind::MacroPat ||
         k == NodeKind::MacroItem;
}

// The group at `open` holds an expression that is not a single operand.
// Its content is all a macro's own tokens say: what the content reads as
// is the best guess at what the macro that receives it makes of it.
bool holds_compound_expr(const TokenBuffer& toks, uint32_t open) {
  SyntaxTree scratch(toks);
  Parser p(toks, open + 1, toks[open].match, scratch);
  NodeId e = p.whole([&] { return p.parse_expr(ExprRestrict::NoLet); });
  return e != kNoNode && !is_operand(scratch, e);
}

}  // namespace

// A statement fragment that is a `let` ends where its group ends, without
// a `;` of its own (the `;` a fragment is followed by is a statement of its
// own, `redundant_semicolons`); read without the group, it would run on
// into what follows. Only a statement starts with `let`. A macro's tokens
// are its own: they reach it as they came.
void FragmentGroups::collect_lets(const TokenBuffer& toks, uint32_t begin,
                                  uint32_t end) {
  for (uint32_t i = begin; i + 1 < end && i + 1 < toks.size(); ++i) {
    const Token& t = toks[i];
    if (t.kind == TokenKind::Open && i > begin && toks.is_punct(i - 1, '!')) {
      i = t.match;
      continue;
    }
    if (t.kind != TokenKind::Open || t.delim != Delimiter::None ||
        t.group_span == kCallSite || !toks.is_ident(i + 1, "let") ||
        toks[i + 1].raw)
      continue;
    uint32_t close = t.match;
    if (close > i + 1 && toks.is_punct(close - 1, ';')) continue;
    lets_.push_back(t.group_span);
  }
}

void FragmentGroups::collect_unparsed(const TokenBuffer& toks, uint32_t begin,
                                      uint32_t end) {
  for (uint32_t i = begin; i < end && i < toks.size(); ++i) {
    const Token& t = toks[i];
    if (t.kind == TokenKind::Open && t.delim == Delimiter::None &&
        t.group_span != kCallSite && holds_compound_expr(toks, i))
      spans_.push_back(t.group_span);
  }
  sort();
}

void FragmentGroups::sort() {
  auto by_value = [](SpanId a, SpanId b) { return a.value < b.value; };
  heap_sort(spans_.data(), spans_.size(), by_value);
  heap_sort(lets_.data(), lets_.size(), by_value);
}

void FragmentGroups::collect(const SyntaxTree& tree) {
  const TokenBuffer& toks = tree.tokens();
  bool any = false;
  for (const Token& t : toks.tokens())
    if (t.kind == TokenKind::Open && t.delim == Delimiter::None) any = true;
  if (!any) return;
  collect_lets(toks, 0, toks.size());
  auto add = [&](NodeId group) {
    const Token& open = toks[tree.node(group).first];
    if (open.kind == TokenKind::Open && open.delim == Delimiter::None &&
        open.group_span != kCallSite)
      spans_.push_back(open.group_span);
  };
  for (NodeId id = 0; id < tree.node_count(); ++id) {
    switch (tree.kind(id)) {
      case NodeKind::GroupExpr: {
        NodeId inner = tree.first_non_attr_child(id);
        if (inner != kNoNode && !is_operand(tree, inner)) add(id);
        break;
      }
      // Elsewhere a parenthesised type draws `unused_parens`.
      case NodeKind::RefType: case NodeKind::PtrType: {
        NodeId g = kNoNode;
        for (NodeId c : tree.children(id))
          if (tree.kind(c) == NodeKind::GroupType) g = c;
        if (g == kNoNode) break;
        NodeId inner = tree.first_non_attr_child(g);
        if (inner != kNoNode && has_top_level_plus(tree, inner)) add(g);
        break;
      }
      case NodeKind::RefPat: {
        NodeId g = tree.first_non_attr_child(id);
        if (g == kNoNode || tree.kind(g) != NodeKind::GroupPat) break;
        NodeId inner = tree.first_non_attr_child(g);
        if (inner != kNoNode && binds_to_ref(tree, inner)) add(g);
        break;
      }
      default:
        // The tokens of a macro invocation are the macro's own: read as
        // tokens alone. (Its path comes first; its tokens are its groups.)
        if (is_macro_kind(tree.kind(id))) {
          const Node& n = tree.node(id);
          for (uint32_t i = n.first; i < n.end; ++i)
            if (toks[i].kind == TokenKind::Open &&
                toks[i].delim != Delimiter::None) {
              collect_unparsed(toks, i + 1, toks[i].match);
              i = toks[i].match;
            }
        }
        break;
    }
  }
  sort();
}

namespace {

bool sorted_has(const Vec<SpanId>& v, SpanId s) {
  auto at = std::lower_bound(
      v.begin(), v.end(), s,
      [](SpanId a, SpanId b) { return a.value < b.value; });
  return at != v.end() && *at == s;
}

}  // namespace

bool FragmentGroups::contains(SpanId s) const { return sorted_has(spans_, s); }

bool FragmentGroups::ends_let(SpanId s) const { return sorted_has(lets_, s); }

void FragmentGroups::apply(TokenBuffer& out) const {
  if (empty()) return;
  bool any = false;
  for (const Token& t : out.tokens())
    if (t.kind == TokenKind::Open && t.delim == Delimiter::None &&
        (contains(t.group_span) || ends_let(t.group_span)))
      any = true;
  if (!any) return;
  // The buffer keeps its tokens private: rebuild it, token by token.
  TokenBuffer rebuilt;
  rebuilt.reserve(out.size(), out.text_bytes());
  for (uint32_t i = 0; i < out.size(); ++i) {
    const Token& t = out[i];
    switch (t.kind) {
      case TokenKind::Ident:
        rebuilt.push_ident(out.text(t), t.raw, t.span);
        break;
      case TokenKind::Punct:
        rebuilt.push_punct(t.punct, t.spacing, t.span);
        break;
      case TokenKind::Literal:
        rebuilt.push_literal(out.text(t), t.span);
        break;
      case TokenKind::Open: {
        bool paren = t.delim == Delimiter::None && contains(t.group_span);
        rebuilt.push_open(paren ? Delimiter::Paren : t.delim, t.span,
                          t.group_span);
        break;
      }
      case TokenKind::Close: {
        rebuilt.push_close(t.span);
        const Token& open = out[t.match];
        if (open.delim == Delimiter::None && ends_let(open.group_span))
          rebuilt.push_punct(';', Spacing::Alone, open.group_span);
        break;
      }
    }
  }
  out = std::move(rebuilt);
}

}  // namespace kestrin
