/*
 * Appends generated tokens to a caller's TokenBuffer through calls that return the builder, so
 * they chain. Operators of several characters are split into single punctuation tokens, and paths
 * are composed from the operator and identifier calls. String values go through quote_string,
 * which turns them into Rust literal text.
 */
#include "tokens/builder.h"

namespace kestrin {

TokenBuilder& TokenBuilder::ident(std::string_view name, SpanId s) {
  out_.push_ident(name, false, s);
  return *this;
}

TokenBuilder& TokenBuilder::raw_ident(std::string_view name, SpanId s) {
  // The name is passed on without its prefix: `r#type` becomes `type` with the raw flag. A bare
  // `r#` has no name after it and goes on as a plain identifier.
  if (name.size() > 2 && name.substr(0, 2) == "r#") {
    out_.push_ident(name.substr(2), true, s);
  } else {
    out_.push_ident(name, false, s);
  }
  return *this;
}

TokenBuilder& TokenBuilder::op(std::string_view chars, SpanId s) {
  for (size_t i = 0; i < chars.size(); ++i) {
    Spacing sp = i + 1 < chars.size() ? Spacing::Joint : Spacing::Alone;
    out_.push_punct(chars[i], sp, s);
  }
  return *this;
}

TokenBuilder& TokenBuilder::joint(char c, SpanId s) {
  out_.push_punct(c, Spacing::Joint, s);
  return *this;
}

TokenBuilder& TokenBuilder::literal(std::string_view text, SpanId s) {
  out_.push_literal(text, s);
  return *this;
}

TokenBuilder& TokenBuilder::string(std::string_view value, SpanId s) {
  out_.push_literal(quote_string(value), s);
  return *this;
}

TokenBuilder& TokenBuilder::open(Delimiter d, SpanId s) {
  out_.push_open(d, s, s);
  return *this;
}

TokenBuilder& TokenBuilder::close(SpanId s) {
  out_.push_close(s);
  return *this;
}

TokenBuilder& TokenBuilder::path(std::initializer_list<std::string_view> segments,
                                 bool absolute) {
  // At the call site's hygiene, wherever it is reported: the path then
  // resolves by the macro's edition, and `::kestrin` names the crate even
  // when the user's token it stands at is of a 2015 crate, where `::`
  // starts at the crate root.
  SpanId at = call_site_at(span_);
  bool first = true;
  for (std::string_view seg : segments) {
    // Segments `a`, `b` give `::a::b` when absolute and `a::b` otherwise.
    if (absolute || !first) op("::", at);
    ident(seg, at);
    first = false;
  }
  return *this;
}

std::string quote_string(std::string_view value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(value.size() + 2);
  out += '"';
  // Unsigned, so that bytes from 0x80 up fail the control test below and pass through unchanged,
  // which keeps multi-byte UTF-8 intact.
  for (unsigned char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        // The value is at most 0x7f here, which `\x` in a Rust string allows; 0x1b becomes `\x1b`.
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace kestrin
