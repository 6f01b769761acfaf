// Renders lexer output compactly for table-driven tests.
#pragma once

#include <string>
#include <string_view>

#include "tokens/lexer.h"

namespace kestrin::testing {

// Tokens separated by spaces: `ident`, `r#ident`, literal text, a punct
// followed by `~` when joint, delimiters as themselves. Or "error: <msg>
// @line:col" when lexing fails.
inline std::string lexed(std::string_view source) {
  SpanTable spans;
  LexResult r = lex(source, spans);
  if (r.error) {
    return "error: " + r.error->message + " @" + std::to_string(r.error->pos.line) +
           ":" + std::to_string(r.error->pos.column);
  }
  std::string out;
  for (const Token& t : r.tokens.tokens()) {
    if (!out.empty()) out += ' ';
    switch (t.kind) {
      case TokenKind::Ident:
        if (t.raw) out += "r#";
        out += r.tokens.text(t);
        break;
      case TokenKind::Literal: out += r.tokens.text(t); break;
      case TokenKind::Punct:
        out += t.punct;
        if (t.spacing == Spacing::Joint) out += '~';
        break;
      case TokenKind::Open: out += delimiter_open_text(t.delim); break;
      case TokenKind::Close: out += delimiter_close_text(t.delim); break;
    }
  }
  return out;
}

}  // namespace kestrin::testing
