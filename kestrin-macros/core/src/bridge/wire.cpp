#include "bridge/wire.h"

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

void put_u32(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
  out += static_cast<char>((v >> 16) & 0xff);
  out += static_cast<char>((v >> 24) & 0xff);
}

}  // namespace

bool decode_input(const uint8_t* data, size_t len, size_t* offset,
                  uint32_t* next_span, TokenBuffer& out) {
  Reader r(data, len, *offset);
  uint32_t span = *next_span;
  // Close spans are numbered at the open; remember them per open group.
  std::vector<uint32_t> close_spans;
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
        out.push_literal(text, SpanId{span++});
        break;
      }
      case '(': {
        uint8_t d;
        if (!r.u8(&d) || d > 3) return false;
        SpanId whole{span}, open{span + 1};
        close_spans.push_back(span + 2);
        span += 3;
        out.push_open(static_cast<Delimiter>(d), open, whole);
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

void encode_output(const TokenBuffer& tokens, std::string& out) {
  out.reserve(out.size() + tokens.size() * 8 + tokens.text_bytes());
  for (const Token& t : tokens.tokens()) {
    switch (t.kind) {
      case TokenKind::Ident: {
        std::string_view text = tokens.text(t);
        out += 'I';
        out += static_cast<char>(t.raw ? 1 : 0);
        put_u32(out, t.span.value);
        put_u32(out, static_cast<uint32_t>(text.size()));
        out.append(text.data(), text.size());
        break;
      }
      case TokenKind::Punct:
        out += 'P';
        out += t.punct;
        out += static_cast<char>(t.spacing == Spacing::Joint ? 1 : 0);
        put_u32(out, t.span.value);
        break;
      case TokenKind::Literal: {
        std::string_view text = tokens.text(t);
        out += 'L';
        put_u32(out, t.span.value);
        put_u32(out, static_cast<uint32_t>(text.size()));
        out.append(text.data(), text.size());
        break;
      }
      case TokenKind::Open:
        out += '(';
        out += static_cast<char>(t.delim);
        put_u32(out, t.group_span.value);
        break;
      case TokenKind::Close:
        out += ')';
        break;
    }
  }
  out += 'E';
}

}  // namespace kestrin::wire
