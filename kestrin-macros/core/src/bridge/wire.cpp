#include "bridge/wire.h"

#include <algorithm>
#include <cstring>

namespace kestrin::wire {
namespace {

class Reader {
 public:
  Reader(const uint8_t* data, size_t len, size_t offset)
      : data_(data), len_(len), pos_(offset) {}
  bool u8(uint8_t* v) {
    if (pos_ >= len_) return false;
    *v = data_[pos_++];
    return true;
  }
  bool u32(uint32_t* v) {
    if (len_ - pos_ < 4 || pos_ > len_) return false;
    *v = static_cast<uint32_t>(data_[pos_]) |
         static_cast<uint32_t>(data_[pos_ + 1]) << 8 |
         static_cast<uint32_t>(data_[pos_ + 2]) << 16 |
         static_cast<uint32_t>(data_[pos_ + 3]) << 24;
    pos_ += 4;
    return true;
  }
  bool bytes(uint32_t n, std::string_view* v) {
    if (len_ - pos_ < n) return false;
    *v = std::string_view(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return true;
  }
  size_t pos() const { return pos_; }

 private:
  const uint8_t* data_;
  size_t len_;
  size_t pos_;
};

// Writes at `p`, returns the position after.
char* put_u32(char* p, uint32_t v) {
  p[0] = static_cast<char>(v & 0xff);
  p[1] = static_cast<char>((v >> 8) & 0xff);
  p[2] = static_cast<char>((v >> 16) & 0xff);
  p[3] = static_cast<char>((v >> 24) & 0xff);
  return p + 4;
}

char* put_text(char* p, std::string_view text) {
  p = put_u32(p, static_cast<uint32_t>(text.size()));
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  return p + text.size();
}

// The input literal a literal token is, or -1.
int64_t input_literal(const TokenBuffer& tokens, const Token& t,
                      const InputIndex* index) {
  return index == nullptr ? -1 : index->literals.find(t.span, tokens.text(t));
}

// How an Open is sent: rebuilt, 'G' (the input group as it came) or 'H'
// (the input group under the output's whole span).
struct OpenRecord {
  enum Kind : uint8_t { Rebuilt, Same, Respanned } kind = Rebuilt;
  uint32_t input = 0;
  size_t size() const { return kind == Same ? 5 : kind == Respanned ? 9 : 6; }
};

OpenRecord open_record(const TokenBuffer& tokens, uint32_t open,
                       const InputIndex* index) {
  if (index == nullptr) return {};
  int64_t same = index->groups.find(tokens, open);
  if (same >= 0) return {OpenRecord::Same, static_cast<uint32_t>(same)};
  int64_t respanned = index->groups.find_content(tokens, open);
  if (respanned >= 0)
    return {OpenRecord::Respanned, static_cast<uint32_t>(respanned)};
  return {};
}

// The encoded size of a token's record; `input` is its input_literal().
// An Open's is its OpenRecord's.
size_t record_size(const TokenBuffer& tokens, const Token& t, int64_t input) {
  switch (t.kind) {
    case TokenKind::Ident: return 10 + tokens.text(t).size();
    case TokenKind::Literal: return input >= 0 ? 5 : 9 + tokens.text(t).size();
    case TokenKind::Punct: return 7;
    case TokenKind::Open: return 6;
    case TokenKind::Close: return 1;
  }
  return 0;
}

// Do two tokens read the same to the shim: kind, text, flags and the span
// it uses (a group's whole span; its open and close spans are not sent)?
bool same_token(const TokenBuffer& a, const Token& x, const TokenBuffer& b,
                const Token& y) {
  if (x.kind != y.kind) return false;
  switch (x.kind) {
    case TokenKind::Ident:
      return x.span == y.span && x.raw == y.raw && a.text(x) == b.text(y);
    case TokenKind::Literal:
      return x.span == y.span && a.text(x) == b.text(y);
    case TokenKind::Punct:
      return x.span == y.span && x.punct == y.punct && x.spacing == y.spacing;
    case TokenKind::Open:
      return x.group_span == y.group_span && x.delim == y.delim;
    case TokenKind::Close:
      return true;
  }
  return false;
}

}  // namespace

int64_t InputLiterals::find(SpanId span, std::string_view text) const {
  auto at = std::lower_bound(spans_.begin(), spans_.end(), span.value);
  if (at == spans_.end() || *at != span.value) return -1;
  size_t i = static_cast<size_t>(at - spans_.begin());
  return texts_[i] == text ? static_cast<int64_t>(i) : -1;
}

bool InputGroups::same_content(const TokenBuffer& out, uint32_t open,
                               size_t i) const {
  const TokenBuffer& in = *opens_[i].buf;
  uint32_t in_open = opens_[i].index;
  uint32_t n = out[open].match - open;
  if (in[in_open].match - in_open != n) return false;
  // Early exit at the first difference: a group that was changed differs
  // near the change, and its unchanged inner groups are found on their own.
  // A group holding an invisible group is rebuilt: handed back whole, the
  // invisible group would keep the kind of fragment it had in the
  // compiler, which reads it apart from its neighbours, while the
  // expansion's choice of which fragments need parentheses assumes the
  // reading of a rebuilt invisible group, as if its delimiters were absent.
  if (out[open].delim != in[in_open].delim ||
      out[open].delim == Delimiter::None)
    return false;
  for (uint32_t k = 1; k < n; ++k) {
    const Token& t = out[open + k];
    if (t.kind == TokenKind::Open && t.delim == Delimiter::None) return false;
    if (!same_token(out, t, in, in[in_open + k])) return false;
  }
  return true;
}

int64_t InputGroups::at_span(uint32_t whole) const {
  auto at = std::lower_bound(spans_.begin(), spans_.end(), whole);
  if (at == spans_.end() || *at != whole) return -1;
  return static_cast<int64_t>(at - spans_.begin());
}

int64_t InputGroups::find(const TokenBuffer& out, uint32_t open) const {
  int64_t i = at_span(out[open].group_span.value);
  return i >= 0 && same_content(out, open, static_cast<size_t>(i)) ? i : -1;
}

int64_t InputGroups::find_content(const TokenBuffer& out,
                                  uint32_t open) const {
  // An input group's open span is numbered right after its whole span.
  uint32_t open_span = out[open].span.value;
  if (open_span == 0) return -1;
  int64_t i = at_span(open_span - 1);
  if (i < 0) return -1;
  const Open& in = opens_[static_cast<size_t>(i)];
  if ((*in.buf)[in.index].span != out[open].span) return -1;
  return same_content(out, open, static_cast<size_t>(i)) ? i : -1;
}

bool decode_input(const uint8_t* data, size_t len, size_t* offset,
                  uint32_t* next_span, TokenBuffer& out, InputIndex* index) {
  Reader r(data, len, *offset);
  uint32_t span = *next_span;
  // Close spans are numbered at the open; remember them per open group.
  Vec<uint32_t> close_spans;
  for (;;) {
    uint8_t tag;
    if (!r.u8(&tag)) return false;
    switch (tag) {
      case 'I': {
        uint8_t raw;
        uint32_t n;
        std::string_view text;
        if (!r.u8(&raw) || !r.u32(&n) || !r.bytes(n, &text)) return false;
        out.push_ident(text, raw != 0, SpanId{span++});
        break;
      }
      case 'P': {
        uint8_t c, joint;
        if (!r.u8(&c) || !r.u8(&joint)) return false;
        out.push_punct(static_cast<char>(c),
                       joint ? Spacing::Joint : Spacing::Alone, SpanId{span++});
        break;
      }
      case 'L': {
        uint32_t n;
        std::string_view text;
        if (!r.u32(&n) || !r.bytes(n, &text)) return false;
        if (index != nullptr) index->literals.add(SpanId{span}, text);
        out.push_literal(text, SpanId{span++});
        break;
      }
      case '(': {
        uint8_t d;
        if (!r.u8(&d) || d > 3) return false;
        SpanId whole{span}, open{span + 1};
        close_spans.push_back(span + 2);
        span += 3;
        uint32_t at = out.push_open(static_cast<Delimiter>(d), open, whole);
        if (index != nullptr) index->groups.add(&out, at);
        break;
      }
      case ')':
        if (close_spans.empty()) return false;
        out.push_close(SpanId{close_spans.back()});
        close_spans.pop_back();
        break;
      case 'E':
        if (!close_spans.empty()) return false;
        *offset = r.pos();
        *next_span = span;
        return true;
      default:
        return false;
    }
  }
}

void encode_output(const TokenBuffer& tokens, std::string& out,
                   const InputIndex* index) {
  // Sized exactly first, then written in place: one allocation, no
  // per-byte appends. Literals and groups are looked up once, for both
  // passes; a group handed back whole is skipped to its close.
  Vec<int64_t> literals;
  Vec<OpenRecord> opens;
  size_t size = 1;  // the final 'E'
  const uint32_t n = tokens.size();
  for (uint32_t i = 0; i < n; ++i) {
    const Token& t = tokens[i];
    if (t.kind == TokenKind::Open) {
      OpenRecord r = open_record(tokens, i, index);
      size += r.size();
      opens.push_back(r);
      if (r.kind != OpenRecord::Rebuilt) i = t.match;
      continue;
    }
    int64_t input = -1;
    if (t.kind == TokenKind::Literal) {
      input = input_literal(tokens, t, index);
      literals.push_back(input);
    }
    size += record_size(tokens, t, input);
  }
  size_t start = out.size();
  out.resize(start + size);
  char* p = &out[start];
  size_t next_literal = 0;
  size_t next_open = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const Token& t = tokens[i];
    switch (t.kind) {
      case TokenKind::Ident:
        *p++ = 'I';
        *p++ = static_cast<char>(t.raw ? 1 : 0);
        p = put_u32(p, t.span.value);
        p = put_text(p, tokens.text(t));
        break;
      case TokenKind::Punct:
        *p++ = 'P';
        *p++ = t.punct;
        *p++ = static_cast<char>(t.spacing == Spacing::Joint ? 1 : 0);
        p = put_u32(p, t.span.value);
        break;
      case TokenKind::Literal: {
        int64_t input = literals[next_literal++];
        if (input >= 0) {
          *p++ = 'R';
          p = put_u32(p, static_cast<uint32_t>(input));
          break;
        }
        *p++ = 'L';
        p = put_u32(p, t.span.value);
        p = put_text(p, tokens.text(t));
        break;
      }
      case TokenKind::Open: {
        const OpenRecord& r = opens[next_open++];
        if (r.kind == OpenRecord::Rebuilt) {
          *p++ = '(';
          *p++ = static_cast<char>(t.delim);
          p = put_u32(p, t.group_span.value);
          break;
        }
        *p++ = r.kind == OpenRecord::Same ? 'G' : 'H';
        p = put_u32(p, r.input);
        if (r.kind == OpenRecord::Respanned) p = put_u32(p, t.group_span.value);
        i = t.match;
        break;
      }
      case TokenKind::Close:
        *p++ = ')';
        break;
    }
  }
  *p = 'E';
}

}  // namespace kestrin::wire
