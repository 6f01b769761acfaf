// Any byte sequence: the lexer returns well-formed tokens or one error,
// never crashes; and what it returns, written back as text with a space
// wherever a token is not joint to the next, lexes to the same tokens
// (spacing included): doc comments must come back as lexable `#[doc]`
// attributes, and raw strings, lifetimes and joint punctuation as they
// were read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_checks.h"
#include "tokens/lexer.h"

namespace {

// Text that lexes back to exactly `t`: a space after every token except
// joint punctuation, which stays glued to what follows.
std::string render_faithfully(const kestrin::TokenBuffer& t) {
  using kestrin::TokenKind;
  std::string out;
  for (uint32_t i = 0; i < t.size(); ++i) {
    const kestrin::Token& tok = t[i];
    switch (tok.kind) {
      case TokenKind::Ident:
        if (tok.raw) out += "r#";
        out += t.text(tok);
        break;
      case TokenKind::Literal: out += t.text(tok); break;
      case TokenKind::Punct: out += tok.punct; break;
      case TokenKind::Open: out += kestrin::delimiter_open_text(tok.delim); break;
      case TokenKind::Close: out += kestrin::delimiter_close_text(tok.delim); break;
    }
    if (tok.kind != TokenKind::Punct || tok.spacing != kestrin::Spacing::Joint)
      out += ' ';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kestrin::SpanTable spans;
  kestrin::LexResult r = kestrin::lex(text, spans);
  if (r.error) {
    if (r.error->message.empty()) kestrin::fuzz::violated("empty lex error");
    return 0;
  }
  kestrin::fuzz::check_well_formed(r.tokens, spans.size());
  // A literal may keep a carriage return (in the whitespace after a line
  // continuation); lexing its text again would fold each CR LF once more,
  // as reading a file does, so such tokens do not come back the same.
  for (uint32_t i = 0; i < r.tokens.size(); ++i)
    if (r.tokens[i].kind == kestrin::TokenKind::Literal &&
        r.tokens.text(i).find('\r') != std::string_view::npos)
      return 0;
  // The leading space keeps a `#!` that was not at the start of the text
  // from becoming a shebang line there.
  std::string rendered = " " + render_faithfully(r.tokens);
  kestrin::SpanTable spans2;
  kestrin::LexResult again = kestrin::lex(rendered, spans2);
  if (again.error)
    kestrin::fuzz::violated("rendered tokens do not lex: " + again.error->message +
                            " in: " + rendered.substr(0, 200));
  if (!kestrin::tokens_equal(again.tokens, 0, again.tokens.size(), r.tokens, 0,
                             r.tokens.size()))
    kestrin::fuzz::violated("lex(render(lex(text))) != lex(text): " +
                            rendered.substr(0, 200));
  return 0;
}
