/*
 * Builds, copies, compares and prints a flat token sequence. tokens_ holds both ends of each group
 * in line with the other tokens, and identifiers and literals refer to their text by offset and
 * length in the shared arena_. open_stack_ remembers which Open tokens still wait for a Close;
 * push_close pops it and links the two through match. append_range copies tokens from a buffer, so
 * it has to give match and the text offsets new values that fit the destination.
 */
#include "tokens/token.h"

#include <algorithm>
#include <cstdint>

namespace kestrin {

const char* delimiter_open_text(Delimiter d) {
  switch (d) {
    case Delimiter::Paren: return "(";
    case Delimiter::Brace: return "{";
    case Delimiter::Bracket: return "[";
    case Delimiter::None: return "";
  }
  return "";
}

const char* delimiter_close_text(Delimiter d) {
  switch (d) {
    case Delimiter::Paren: return ")";
    case Delimiter::Brace: return "}";
    case Delimiter::Bracket: return "]";
    case Delimiter::None: return "";
  }
  return "";
}

LiteralKind classify_literal(std::string_view t) {
  // The text may carry a minus sign: -1.5 is classified like 1.5.
  if (!t.empty() && t[0] == '-') t.remove_prefix(1);
  if (t.empty()) return LiteralKind::Integer;
  char c = t[0];
  if (c >= '0' && c <= '9') {
    bool hex = t.size() > 1 && c == '0' && (t[1] == 'x' || t[1] == 'X');
    if (hex) return LiteralKind::Integer;
    // The first dot or letter decides: 1usize is an integer at its u, before its e is reached,
    // while 1e5 and 1f32 are floats.
    for (size_t i = 0; i < t.size(); ++i) {
      char d = t[i];
      if (d == '.') return LiteralKind::Float;
      if (d == 'e' || d == 'E') return LiteralKind::Float;
      if (d == 'f' && t.size() - i >= 3) return LiteralKind::Float;  // 1f32
      if ((d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z')) {
        if (d != 'e' && d != 'E') return LiteralKind::Integer;  // suffix
      }
    }
    return LiteralKind::Integer;
  }
  if (c == '\'') return LiteralKind::Char;
  if (c == '"') return LiteralKind::Str;
  if (c == 'r') return LiteralKind::RawStr;
  if (c == 'b') {
    if (t.size() > 1 && t[1] == '\'') return LiteralKind::Byte;
    if (t.size() > 1 && t[1] == 'r') return LiteralKind::RawByteStr;
    return LiteralKind::ByteStr;
  }
  if (c == 'c') {
    if (t.size() > 1 && t[1] == 'r') return LiteralKind::RawCStr;
    return LiteralKind::CStr;
  }
  // Unrecognized text also comes out as Integer, so this answer alone does not prove that the text
  // is a number.
  return LiteralKind::Integer;
}

bool TokenBuffer::is_ident(uint32_t i, std::string_view name) const {
  // An index past the end is no match, so callers can look ahead without a bounds check.
  if (i >= tokens_.size()) return false;
  const Token& t = tokens_[i];
  // A raw identifier never matches: r#type is stored as type with the raw flag set, and is not the
  // keyword.
  return t.kind == TokenKind::Ident && !t.raw && text(t) == name;
}

bool TokenBuffer::is_punct(uint32_t i, char c) const {
  if (i >= tokens_.size()) return false;
  const Token& t = tokens_[i];
  return t.kind == TokenKind::Punct && t.punct == c;
}

uint32_t TokenBuffer::intern(std::string_view s) {
  // An offset stays valid when a later append moves the arena's storage; a pointer would not.
  uint32_t at = static_cast<uint32_t>(arena_.size());
  arena_.append(s.data(), s.size());
  return at;
}

uint32_t TokenBuffer::push_ident(std::string_view name, bool raw, SpanId span) {
  Token t;
  t.kind = TokenKind::Ident;
  t.raw = raw;
  t.text_begin = intern(name);
  t.text_len = static_cast<uint32_t>(name.size());
  t.span = span;
  tokens_.push_back(t);
  return size() - 1;
}

uint32_t TokenBuffer::push_punct(char c, Spacing spacing, SpanId span) {
  Token t;
  t.kind = TokenKind::Punct;
  t.punct = c;
  t.spacing = spacing;
  t.span = span;
  tokens_.push_back(t);
  return size() - 1;
}

uint32_t TokenBuffer::push_literal(std::string_view text, SpanId span) {
  Token t;
  t.kind = TokenKind::Literal;
  t.literal = classify_literal(text);
  t.text_begin = intern(text);
  t.text_len = static_cast<uint32_t>(text.size());
  t.span = span;
  tokens_.push_back(t);
  return size() - 1;
}

uint32_t TokenBuffer::push_open(Delimiter d, SpanId open, SpanId group) {
  Token t;
  t.kind = TokenKind::Open;
  t.delim = d;
  t.span = open;
  t.group_span = group;
  tokens_.push_back(t);
  // This token's match names no partner until the push_close that pops this entry sets it.
  open_stack_.push_back(size() - 1);
  return size() - 1;
}

uint32_t TokenBuffer::push_close(SpanId close) {
  // The result is then one past the last token, so it must be compared with size() before it is
  // used as an index.
  if (open_stack_.empty()) return size();  // unbalanced: ignored
  uint32_t open = open_stack_.back();
  open_stack_.pop_back();
  Token t;
  t.kind = TokenKind::Close;
  // The kind comes from the Open, since the caller passes none, so a linked pair agrees on its
  // delimiter.
  t.delim = tokens_[open].delim;
  t.span = close;
  t.group_span = tokens_[open].group_span;
  t.match = open;
  tokens_.push_back(t);
  tokens_[open].match = size() - 1;
  return size() - 1;
}

void TokenBuffer::append_range(const TokenBuffer& src, uint32_t begin,
                               uint32_t end) {
  if (begin >= end) return;
  // Grow geometrically: an exact reserve on every call would make a
  // sequence of appends (a body built statement by statement) quadratic.
  size_t needed = tokens_.size() + (end - begin);
  if (needed > tokens_.capacity())
    tokens_.reserve(std::max(needed, 2 * tokens_.capacity()));
  // A vector cannot insert a range of its own elements, so a self-append goes one by one; the room
  // reserved above keeps its reference to the source token valid while it pushes. A failed block
  // copy has undone itself, so the fallback starts from the same state.
  if (&src == this || !append_whole_groups(src, begin, end))
    append_one_by_one(src, begin, end);
}

// The common case: a range of whole groups is copied as a block, with group
// links shifted by the new position. Its text is copied as one slice of the
// source arena, from the first to the last text in the range: text is
// appended in token order, so that slice holds the range's text and nothing
// else. A text outside it (not expected) is copied on its own.
bool TokenBuffer::append_whole_groups(const TokenBuffer& src, uint32_t begin,
                                      uint32_t end) {
  auto has_text = [](const Token& t) {
    return t.kind == TokenKind::Ident || t.kind == TokenKind::Literal;
  };
  uint32_t first = begin;
  while (first < end && !has_text(src.tokens_[first])) ++first;
  uint32_t last = end;
  while (last > first && !has_text(src.tokens_[last - 1])) --last;
  uint32_t text_lo = 0;
  uint32_t text_hi = 0;
  if (first < last) {
    text_lo = src.tokens_[first].text_begin;
    const Token& l = src.tokens_[last - 1];
    // max keeps text_hi - text_lo from wrapping if the last text lies before the first.
    text_hi = std::max(text_lo, l.text_begin + l.text_len);
  }

  uint32_t base = size();
  uint32_t text_base = static_cast<uint32_t>(arena_.size());
  // The copies keep source positions until the loop below rewrites them. open_stack_ needs no
  // change, because a range accepted here leaves no group open.
  tokens_.insert(tokens_.end(), src.tokens_.begin() + begin,
                 src.tokens_.begin() + end);
  arena_.append(src.arena_, text_lo, text_hi - text_lo);
  for (size_t i = base; i < tokens_.size(); ++i) {
    Token& t = tokens_[i];
    switch (t.kind) {
      case TokenKind::Ident:
      case TokenKind::Literal:
        // text_begin is compared with text_hi before the subtraction, which could otherwise wrap.
        // With text_lo 10 and text_base 50, a text at 14 moves to 54.
        if (t.text_begin >= text_lo && t.text_begin <= text_hi &&
            t.text_len <= text_hi - t.text_begin) {
          t.text_begin = t.text_begin - text_lo + text_base;
        } else {
          t.text_begin = intern(src.text(t));
        }
        break;
      case TokenKind::Open:
      case TokenKind::Close: {
        // A delimiter whose partner lies outside the range: undo, and copy
        // one by one.
        uint32_t at = static_cast<uint32_t>(i) - base + begin;
        // match still holds an index into src here, so it is compared with at, the token's own
        // index there.
        bool inside = t.kind == TokenKind::Open ? t.match > at && t.match < end
                                                : t.match >= begin && t.match < at;
        if (!inside) {
          tokens_.resize(base);
          // Texts added by intern also lie past text_base, so they go too.
          arena_.resize(text_base);
          return false;
        }
        // With begin 5 and base 20, a link to 8 becomes 23.
        t.match = t.match - begin + base;
        break;
      }
      case TokenKind::Punct:
        break;
    }
  }
  return true;
}

// Any range, group delimiters without their partner included: an Open
// stays open for a later Close, a Close closes the innermost open group.
void TokenBuffer::append_one_by_one(const TokenBuffer& src, uint32_t begin,
                                    uint32_t end) {
  for (uint32_t i = begin; i < end; ++i) {
    const Token& t = src.tokens_[i];
    switch (t.kind) {
      case TokenKind::Ident: push_ident(src.text(t), t.raw, t.span); break;
      case TokenKind::Punct: push_punct(t.punct, t.spacing, t.span); break;
      case TokenKind::Literal: {
        uint32_t at = push_literal(src.text(t), t.span);
        // The source's kind replaces the one push_literal derived from the text, so the copy keeps
        // it even if the two differ.
        tokens_[at].literal = t.literal;
        break;
      }
      case TokenKind::Open: push_open(t.delim, t.span, t.group_span); break;
      case TokenKind::Close: {
        uint32_t at = push_close(t.span);
        // push_close took the group span of whichever Open it matched; the source token's own span
        // replaces it. An ignored Close has no token to update.
        if (at < tokens_.size()) tokens_[at].group_span = t.group_span;
        break;
      }
    }
  }
}

// Spans, match links and literal kinds are not compared. Literal text counts as written, so 16 and
// 0x10 differ, and so do a joint and a lone +.
bool tokens_equal(const TokenBuffer& a, uint32_t a_begin, uint32_t a_end,
                  const TokenBuffer& b, uint32_t b_begin, uint32_t b_end) {
  if (a_end - a_begin != b_end - b_begin) return false;
  for (uint32_t i = a_begin, j = b_begin; i < a_end; ++i, ++j) {
    const Token& x = a[i];
    const Token& y = b[j];
    if (x.kind != y.kind) return false;
    switch (x.kind) {
      case TokenKind::Ident:
        if (x.raw != y.raw || a.text(x) != b.text(y)) return false;
        break;
      case TokenKind::Literal:
        if (a.text(x) != b.text(y)) return false;
        break;
      case TokenKind::Punct:
        if (x.punct != y.punct || x.spacing != y.spacing) return false;
        break;
      case TokenKind::Open:
      case TokenKind::Close:
        if (x.delim != y.delim) return false;
        break;
    }
  }
  return true;
}

std::string to_string(const TokenBuffer& buf, uint32_t begin, uint32_t end) {
  std::string out;
  bool glue = true;  // no space before the next token
  for (uint32_t i = begin; i < end; ++i) {
    const Token& t = buf[i];
    // Closing delimiters, commas and semicolons take no space before them, and nothing follows an
    // Open or a joint punctuation with a space. A call of foo with x and y prints as foo (x, y),
    // and a joint ' before a prints as 'a.
    bool tight = t.kind == TokenKind::Close ||
                 (t.kind == TokenKind::Punct && (t.punct == ',' || t.punct == ';'));
    if (!glue && !tight) out += ' ';
    glue = false;
    switch (t.kind) {
      case TokenKind::Ident:
        if (t.raw) out += "r#";
        out += buf.text(t);
        break;
      case TokenKind::Literal: out += buf.text(t); break;
      case TokenKind::Punct:
        out += t.punct;
        glue = t.spacing == Spacing::Joint;
        break;
      case TokenKind::Open:
        // A None group has no delimiter text, so it prints between « and », written here as UTF-8
        // bytes, and its bounds stay visible.
        out += t.delim == Delimiter::None ? "\xC2\xAB" : delimiter_open_text(t.delim);
        glue = true;
        break;
      case TokenKind::Close:
        out += t.delim == Delimiter::None ? "\xC2\xBB" : delimiter_close_text(t.delim);
        break;
    }
  }
  return out;
}

}  // namespace kestrin
