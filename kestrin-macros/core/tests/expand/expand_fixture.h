// Source snippets lexed and parsed for the code-generation tests, and the
// macro's output rendered back as text with the positions of its spans.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "lib/entry.h"
#include "syntax/parser.h"
#include "tokens/lexer.h"

namespace kestrin::testing {

// One lexed text and its tree; `parse` runs one grammar rule over it.
class Snippet {
 public:
  explicit Snippet(std::string_view text) : tree_(tokens_) {
    LexResult lexed = lex(text, spans_);
    EXPECT_FALSE(lexed.error.has_value()) << text;
    tokens_ = std::move(lexed.tokens);
  }
  Snippet(const Snippet&) = delete;
  Snippet& operator=(const Snippet&) = delete;

  template <typename Rule>
  NodeId parse(Rule rule) {
    Parser p(tokens_, 0, tokens_.size(), tree_);
    NodeId n = p.whole([&] { return rule(p); });
    EXPECT_NE(n, kNoNode) << (p.error() ? p.error()->message : "");
    return n;
  }
  NodeId type() {
    return parse([](Parser& p) { return p.parse_type(); });
  }
  NodeId expr() {
    return parse([](Parser& p) { return p.parse_expr(); });
  }
  NodeId path() {
    return parse([](Parser& p) { return p.parse_path(Parser::PathStyle::Expr); });
  }
  NodeId fn_item() {
    return parse([](Parser& p) { return p.parse_fn_item_whole(); });
  }
  // The parameter list of a function written as `fn f(<params>) {}`.
  NodeId param_list_of_fn() {
    NodeId fn = fn_item();
    return tree_.child(tree_.child(fn, NodeKind::FnSig), NodeKind::ParamList);
  }

  const TokenBuffer& tokens() const { return tokens_; }
  const SyntaxTree& tree() const { return tree_; }
  const SpanTable& spans() const { return spans_; }
  // "line:column" of a span of this snippet.
  std::string where(SpanId s) const {
    SourcePos p = spans_.at(s);
    return std::to_string(p.line) + ":" + std::to_string(p.column);
  }

 private:
  SpanTable spans_;
  TokenBuffer tokens_;
  SyntaxTree tree_;
};

// One call of the macro on lexed text. Argument and item spans share one
// table; `where` names a span "args L:C", "item L:C" or "call site".
class Expansion {
 public:
  Expansion(std::string_view args, std::string_view item) {
    LexResult a = lex(args, spans_);
    first_item_span_ = static_cast<uint32_t>(spans_.size());
    LexResult i = lex(item, spans_);
    EXPECT_FALSE(a.error.has_value()) << args;
    EXPECT_FALSE(i.error.has_value()) << item;
    args_ = std::move(a.tokens);
    item_ = std::move(i.tokens);
    out_ = instrument(args_, item_);
  }

  const TokenBuffer& out() const { return out_; }
  std::string text() const { return to_string(out_); }
  bool contains(std::string_view rust) const {
    SpanTable scratch;
    return text().find(to_string(lex(rust, scratch).tokens)) !=
           std::string::npos;
  }
  // The first output token at or after `from` that is the identifier or
  // literal `text`; out().size() when none.
  uint32_t find(std::string_view text, uint32_t from = 0) const {
    for (uint32_t i = from; i < out_.size(); ++i) {
      const Token& t = out_[i];
      if ((t.kind == TokenKind::Ident || t.kind == TokenKind::Literal) &&
          out_.text(t) == text)
        return i;
    }
    return out_.size();
  }
  std::string where(SpanId s) const {
    if (s == kCallSite) return "call site";
    if (s.value & kCallSiteAtBit)
      return "call site at " + where(SpanId{s.value & ~kCallSiteAtBit});
    SourcePos p = spans_.at(s);
    return std::string(s.value < first_item_span_ ? "args " : "item ") +
           std::to_string(p.line) + ":" + std::to_string(p.column);
  }
  std::string where_token(uint32_t i) const {
    if (i >= out_.size()) return "missing";
    const Token& t = out_[i];
    return where(t.kind == TokenKind::Open ? t.group_span : t.span);
  }

 private:
  SpanTable spans_;
  uint32_t first_item_span_ = 0;
  TokenBuffer args_, item_, out_;
};

// Rust text as the lexer sees it, rendered like emitted tokens.
inline std::string tokens_of(std::string_view rust) {
  SpanTable spans;
  return to_string(lex(rust, spans).tokens);
}

// `static __KESTRIN_CALLSITE: .. = ..Callsite::span("name", target, level,
// module_path!(), file!(), line!(), &[$names]);`: the call site of a span.
inline std::string callsite_static(
    const std::string& name, const std::string& names,
    const std::string& level = "::kestrin::Level::INFO",
    const std::string& target = "module_path!()") {
  return "static __KESTRIN_CALLSITE: ::kestrin::__private::Callsite = "
         "::kestrin::__private::Callsite::span(\"" + name + "\", " + target +
         ", " + level + ", module_path!(), file!(), line!(), &[" + names +
         "]);";
}

// The span expression of a function `name` at the default level and target
// whose fields are a tuple: `{ <static> if site_may_enable(&CS) {
// <make>(&CS, ($values)) } else { <none> } }`, `<make>` being
// `site_try_entered` or `site_try_span`.
inline std::string tuple_span_expr(bool entered, const std::string& name,
                                   const std::string& names,
                                   const std::string& values) {
  return "{ " + callsite_static(name, names) +
         " if ::kestrin::__private::site_may_enable(&__KESTRIN_CALLSITE) { "
         "::kestrin::__private::" +
         (entered ? "site_try_entered(" : "site_try_span(") +
         "&__KESTRIN_CALLSITE, (" + values + ")) } else { " +
         (entered ? "::kestrin::__private::none_entered()" : "::kestrin::Span::none()") +
         " } }";
}

// The closure form of a function `name` at the default level and target:
// `{ <static> <make>(&CS, |__kestrin_span| <build>) }`, `<make>` being
// `site_entered_with` or `site_span_with`.
inline std::string closure_span_expr(bool entered, const std::string& name,
                                     const std::string& names,
                                     const std::string& build) {
  return "{ " + callsite_static(name, names) + " ::kestrin::__private::" +
         (entered ? "site_entered_with" : "site_span_with") +
         "(&__KESTRIN_CALLSITE, |__kestrin_span| " + build + ") }";
}

}  // namespace kestrin::testing
