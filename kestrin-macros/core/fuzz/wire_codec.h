// The shim's side of the byte format (bridge/wire.h), for the tests and
// the fuzz targets that call the core through its C interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tokens/token.h"

namespace kestrin::wire_codec {

// What the shim keeps beside the bytes it sends: the span handles it
// numbers, and its literals and groups, which the output may refer to by
// index. `numbered` holds the sent tokens with the spans the shim numbered
// (a group's open and close spans as the rebuilt group has them: its whole
// span), so that a group handed back can be read out of it.
struct Sent {
  uint32_t next_span = 1;
  struct Literal {
    std::string text;
    SpanId span;
  };
  std::vector<Literal> literals;
  TokenBuffer numbered;
  std::vector<uint32_t> groups;  // each group's Open in `numbered`
};

inline void put_u32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

// Appends `t` as one input stream, as the shim encodes it, noting its spans
// and literals in `*sent` (when given).
inline void encode_input(const TokenBuffer& t, std::string& out,
                         Sent* sent = nullptr) {
  for (const Token& tok : t.tokens()) {
    if (sent != nullptr) {
      SpanId span{sent->next_span};
      TokenBuffer& n = sent->numbered;
      switch (tok.kind) {
        case TokenKind::Ident: n.push_ident(t.text(tok), tok.raw, span); break;
        case TokenKind::Punct: n.push_punct(tok.punct, tok.spacing, span); break;
        case TokenKind::Literal:
          sent->literals.push_back({std::string(t.text(tok)), span});
          n.push_literal(t.text(tok), span);
          break;
        case TokenKind::Open:
          sent->groups.push_back(n.push_open(tok.delim, span, span));
          break;
        case TokenKind::Close: n.push_close(SpanId{0}); break;
      }
      if (tok.kind == TokenKind::Open) sent->next_span += 3;
      else if (tok.kind != TokenKind::Close) sent->next_span += 1;
    }
    switch (tok.kind) {
      case TokenKind::Ident: {
        std::string_view s = t.text(tok);
        out += 'I';
        out += static_cast<char>(tok.raw ? 1 : 0);
        put_u32(out, static_cast<uint32_t>(s.size()));
        out.append(s.data(), s.size());
        break;
      }
      case TokenKind::Punct:
        out += 'P';
        out += tok.punct;
        out += static_cast<char>(tok.spacing == Spacing::Joint ? 1 : 0);
        break;
      case TokenKind::Literal: {
        std::string_view s = t.text(tok);
        out += 'L';
        put_u32(out, static_cast<uint32_t>(s.size()));
        out.append(s.data(), s.size());
        break;
      }
      case TokenKind::Open:
        out += '(';
        out += static_cast<char>(tok.delim);
        break;
      case TokenKind::Close:
        out += ')';
        break;
    }
  }
  out += 'E';
}

// Reads an output stream (explicit spans) back into tokens, an 'R' record as
// the literal and a 'G' or 'H' record as the group of `*sent` it names; false when the bytes are malformed or do
// not end exactly at the final 'E'.
inline bool decode_output(const uint8_t* data, size_t len, TokenBuffer& out,
                          const Sent* sent = nullptr) {
  size_t pos = 0;
  auto u8 = [&](uint8_t* v) {
    if (pos >= len) return false;
    *v = data[pos++];
    return true;
  };
  auto u32 = [&](uint32_t* v) {
    if (len - pos < 4) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) *v |= static_cast<uint32_t>(data[pos + i]) << (8 * i);
    pos += 4;
    return true;
  };
  auto text = [&](std::string_view* v) {
    uint32_t n;
    if (!u32(&n) || len - pos < n) return false;
    *v = std::string_view(reinterpret_cast<const char*>(data + pos), n);
    pos += n;
    return true;
  };
  uint32_t depth = 0;
  for (;;) {
    uint8_t tag, a, b;
    uint32_t span;
    std::string_view s;
    if (!u8(&tag)) return false;
    switch (tag) {
      case 'I':
        if (!u8(&a) || !u32(&span) || !text(&s)) return false;
        out.push_ident(s, a != 0, SpanId{span});
        break;
      case 'P':
        if (!u8(&a) || !u8(&b) || !u32(&span)) return false;
        out.push_punct(static_cast<char>(a), b ? Spacing::Joint : Spacing::Alone,
                       SpanId{span});
        break;
      case 'L':
        if (!u32(&span) || !text(&s)) return false;
        out.push_literal(s, SpanId{span});
        break;
      case 'R':
        if (!u32(&span) || sent == nullptr || span >= sent->literals.size())
          return false;
        out.push_literal(sent->literals[span].text, sent->literals[span].span);
        break;
      case 'G': {
        if (!u32(&span) || sent == nullptr || span >= sent->groups.size())
          return false;
        uint32_t open = sent->groups[span];
        out.append_range(sent->numbered, open, sent->numbered[open].match + 1);
        break;
      }
      case 'H': {
        uint32_t whole;
        if (!u32(&span) || !u32(&whole) || sent == nullptr ||
            span >= sent->groups.size())
          return false;
        uint32_t open = sent->groups[span];
        uint32_t at = out.size();
        out.append_range(sent->numbered, open, sent->numbered[open].match + 1);
        out.set_group_span(at, SpanId{whole});
        break;
      }
      case '(':
        if (!u8(&a) || a > 3 || !u32(&span)) return false;
        out.push_open(static_cast<Delimiter>(a), SpanId{span}, SpanId{span});
        ++depth;
        break;
      case ')':
        if (depth == 0) return false;
        out.push_close(SpanId{0});
        --depth;
        break;
      case 'E':
        return depth == 0 && pos == len;
      default:
        return false;
    }
  }
}

// The number of span handles that an input stream numbers (one per token,
// three per group), which is what the shim's span table holds after it.
inline uint32_t spans_numbered(const TokenBuffer& t) {
  uint32_t n = 0;
  for (const Token& tok : t.tokens()) {
    if (tok.kind == TokenKind::Open) n += 3;
    else if (tok.kind != TokenKind::Close) n += 1;
  }
  return n;
}

}  // namespace kestrin::wire_codec
