// Appends tokens to an output stream: the token builder of code generation.
#pragma once

#include <string_view>

#include "tokens/token.h"

namespace kestrin {

class TokenBuilder {
 public:
  explicit TokenBuilder(TokenBuffer& out, SpanId span = kCallSite)
      : out_(out), span_(span) {}

  // The span given to tokens appended without an explicit one.
  SpanId span() const { return span_; }
  void set_span(SpanId s) { span_ = s; }

  TokenBuilder& ident(std::string_view name) { return ident(name, span_); }
  TokenBuilder& ident(std::string_view name, SpanId s);
  // An identifier given as written: a leading `r#` makes it raw.
  TokenBuilder& raw_ident(std::string_view name, SpanId s);

  // An operator of one or more characters (`::`, `=>`, `!`): all but the
  // last character joint, the last alone.
  TokenBuilder& op(std::string_view chars) { return op(chars, span_); }
  TokenBuilder& op(std::string_view chars, SpanId s);
  // A leading `::` or `'`-like punctuation that must stay joint with the
  // next token.
  TokenBuilder& joint(char c, SpanId s);

  // A literal from its source text (`"f"`, `1`, `r"x"`).
  TokenBuilder& literal(std::string_view text) { return literal(text, span_); }
  TokenBuilder& literal(std::string_view text, SpanId s);
  // A string literal whose value is `value` (escaped as needed).
  TokenBuilder& string(std::string_view value) { return string(value, span_); }
  TokenBuilder& string(std::string_view value, SpanId s);

  // Groups: open(...) appends the opening delimiter, close() the closing
  // one of the innermost open group.
  TokenBuilder& open(Delimiter d) { return open(d, span_); }
  TokenBuilder& open(Delimiter d, SpanId s);
  TokenBuilder& close() { return close(span_); }
  TokenBuilder& close(SpanId s);

  // `::kestrin::<a>::<b>`: an absolute path of identifiers.
  TokenBuilder& path(std::initializer_list<std::string_view> segments,
                     bool absolute = true);

  // Copies whole token trees.
  TokenBuilder& copy(const TokenBuffer& src, uint32_t begin, uint32_t end) {
    out_.append_range(src, begin, end);
    return *this;
  }
  TokenBuilder& copy(const TokenBuffer& src) {
    out_.append(src);
    return *this;
  }

  TokenBuffer& buffer() { return out_; }

 private:
  TokenBuffer& out_;
  SpanId span_;
};

// Escapes `value` as the text of a Rust string literal, quotes included.
std::string quote_string(std::string_view value);

}  // namespace kestrin
