// Rust text in which `«` and `»` delimit invisible groups, the way the
// compiler hands a macro fragment over (`«1 + 1» * 2` for `$e * 2`).
#pragma once

#include <string>
#include <string_view>

#include "tokens/lexer.h"

namespace kestrin::testing {

// Lexes `text`, turning each `«` ... `»` into an invisible group whose
// spans are the markers' positions (columns are kept: each marker is one
// character). The markers stand in for `$` and `~`, which the text must
// not use otherwise.
inline TokenBuffer lex_with_groups(std::string_view text, SpanTable& spans) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i, 2) == "\xC2\xAB") plain += '$', ++i;
    else if (text.substr(i, 2) == "\xC2\xBB") plain += '~', ++i;
    else plain += text[i];
  }
  LexResult lexed = lex(plain, spans);
  TokenBuffer out;
  const TokenBuffer& in = lexed.tokens;
  for (uint32_t i = 0; i < in.size(); ++i) {
    const Token& t = in[i];
    if (in.is_punct(i, '$')) {
      out.push_open(Delimiter::None, t.span, t.span);
    } else if (in.is_punct(i, '~')) {
      out.push_close(t.span);
    } else if (t.kind == TokenKind::Open) {
      out.push_open(t.delim, t.span, t.group_span);
    } else if (t.kind == TokenKind::Close) {
      out.push_close(t.span);
    } else {
      out.append_range(in, i, i + 1);
    }
  }
  return out;
}

}  // namespace kestrin::testing
