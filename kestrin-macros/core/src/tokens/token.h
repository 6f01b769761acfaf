// Token trees as the compiler delivers them, stored flat.
//
// A stream is a vector of tokens; a delimited group is an `Open` token, its
// content, and a `Close` token, each of the pair storing the index of the
// other, so that skipping a group is one step. Identifier and literal text
// lives in one string arena owned by the buffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/vec.h"

namespace kestrin {

// An opaque span handle. Its owner resolves it: the Rust shim keeps a table
// of compiler spans, the lexer keeps a table of line:column positions.
// Handle 0 is always the call site.
struct SpanId {
  uint32_t value = 0;
  friend bool operator==(SpanId a, SpanId b) { return a.value == b.value; }
  friend bool operator!=(SpanId a, SpanId b) { return a.value != b.value; }
};
inline constexpr SpanId kCallSite{0};

// A handle with this bit set stands for the call site's hygiene at the
// place of the handle below it: a name the wrapping binds still resolves
// as the wrapping's own, while a diagnostic about it points at the user's
// token. Owners that do not know the bit resolve such a handle to the
// call site.
inline constexpr uint32_t kCallSiteAtBit = 1u << 31;
constexpr SpanId call_site_at(SpanId at) {
  return at.value == 0 ? kCallSite : SpanId{at.value | kCallSiteAtBit};
}

enum class TokenKind : uint8_t { Ident, Punct, Literal, Open, Close };
enum class Delimiter : uint8_t { Paren, Brace, Bracket, None };
enum class Spacing : uint8_t { Alone, Joint };

// Classified from the literal's source text.
enum class LiteralKind : uint8_t {
  Integer, Float, Char, Byte, Str, RawStr, ByteStr, RawByteStr, CStr, RawCStr,
};

struct Token {
  TokenKind kind = TokenKind::Punct;
  Delimiter delim = Delimiter::None;   // Open / Close
  Spacing spacing = Spacing::Alone;    // Punct
  LiteralKind literal = LiteralKind::Integer;  // Literal
  bool raw = false;                    // Ident written `r#name`
  char punct = 0;                      // Punct
  uint32_t text_begin = 0;             // Ident (without `r#`) / Literal text
  uint32_t text_len = 0;
  // Ident/Punct/Literal: the token's span. Open: the open delimiter's span.
  // Close: the close delimiter's span.
  SpanId span;
  // Open and Close: the span of the whole group. In output streams this is
  // the one span the shim gives the rebuilt group.
  SpanId group_span;
  uint32_t match = 0;  // Open: index of its Close; Close: index of its Open
};

const char* delimiter_open_text(Delimiter d);   // "(", "{", "[", ""
const char* delimiter_close_text(Delimiter d);  // ")", "}", "]", ""

// Classifies literal source text ("1u8", "'a'", "br#\"x\"#", "-1.5").
LiteralKind classify_literal(std::string_view text);

class TokenBuffer {
 public:
  const Vec<Token>& tokens() const { return tokens_; }
  const Token& operator[](uint32_t i) const { return tokens_[i]; }
  uint32_t size() const { return static_cast<uint32_t>(tokens_.size()); }
  bool empty() const { return tokens_.empty(); }

  // Text of an identifier (without `r#`) or of a literal.
  std::string_view text(const Token& t) const {
    return std::string_view(arena_.data() + t.text_begin, t.text_len);
  }
  std::string_view text(uint32_t i) const { return text(tokens_[i]); }

  // Is token i the identifier (not raw) / punctuation `text`?
  bool is_ident(uint32_t i, std::string_view name) const;
  bool is_punct(uint32_t i, char c) const;

  // Low-level appends; the builder is the convenient interface.
  uint32_t push_ident(std::string_view name, bool raw, SpanId span);
  uint32_t push_punct(char c, Spacing spacing, SpanId span);
  uint32_t push_literal(std::string_view text, SpanId span);
  uint32_t push_open(Delimiter d, SpanId open, SpanId group);
  // Closes the innermost open group; returns the Close's index.
  uint32_t push_close(SpanId close);
  // Copies tokens [begin, end) of `src` (which must hold whole groups).
  void append_range(const TokenBuffer& src, uint32_t begin, uint32_t end);
  void append(const TokenBuffer& src) { append_range(src, 0, src.size()); }
  // Gives the whole group opened at `open` another span, the one the shim
  // gives it; its open and close spans stay.
  void set_group_span(uint32_t open, SpanId span) {
    tokens_[open].group_span = span;
    tokens_[tokens_[open].match].group_span = span;
  }

  bool groups_balanced() const { return open_stack_.empty(); }
  void reserve(size_t tokens, size_t text) {
    tokens_.reserve(tokens);
    arena_.reserve(text);
  }
  size_t text_bytes() const { return arena_.size(); }

 private:
  uint32_t intern(std::string_view s);
  bool append_whole_groups(const TokenBuffer& src, uint32_t begin,
                           uint32_t end);
  void append_one_by_one(const TokenBuffer& src, uint32_t begin,
                         uint32_t end);

  Vec<Token> tokens_;
  std::string arena_;
  Vec<uint32_t> open_stack_;
};

// Equality that ignores spans: kind, text, delimiter, punctuation and its
// spacing, raw flag.
bool tokens_equal(const TokenBuffer& a, uint32_t a_begin, uint32_t a_end,
                  const TokenBuffer& b, uint32_t b_begin, uint32_t b_end);

// Renders tokens as Rust source text, one space between tokens except after
// joint punctuation (debugging, golden tests, tools).
std::string to_string(const TokenBuffer& buf, uint32_t begin, uint32_t end);
inline std::string to_string(const TokenBuffer& buf) {
  return to_string(buf, 0, buf.size());
}

}  // namespace kestrin
