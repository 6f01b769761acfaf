// Prints the tokens of a Rust source file one per line:
//   <line>:<column> <kind> <text> [joint|alone]
// the same form the `lexcheck` proc macro writes for the compiler's tokens,
// so the two can be compared with diff.
//
// Usage: kestrin-lex FILE [OUT]   (exit 1 on a lex error, 2 on bad usage)
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "tokens/lexer.h"

namespace {

std::string escape_newlines(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

void print_tokens(const kestrin::TokenBuffer& buf, const kestrin::SpanTable& spans,
                  std::ostream& out) {
  using kestrin::TokenKind;
  for (const kestrin::Token& t : buf.tokens()) {
    kestrin::SourcePos p = spans.at(t.span);
    out << p.line << ':' << p.column << ' ';
    switch (t.kind) {
      case TokenKind::Ident:
        out << "ident " << (t.raw ? "r#" : "") << buf.text(t);
        break;
      case TokenKind::Punct:
        out << "punct " << t.punct
            << (t.spacing == kestrin::Spacing::Joint ? " joint" : " alone");
        break;
      case TokenKind::Literal:
        out << "literal " << escape_newlines(buf.text(t));
        break;
      case TokenKind::Open:
        out << "open " << kestrin::delimiter_open_text(t.delim);
        break;
      case TokenKind::Close:
        out << "close " << kestrin::delimiter_close_text(t.delim);
        break;
    }
    out << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: kestrin-lex FILE [OUT]\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "kestrin-lex: cannot read " << argv[1] << "\n";
    return 2;
  }
  std::stringstream content;
  content << in.rdbuf();
  kestrin::SpanTable spans;
  kestrin::LexResult result = kestrin::lex(content.str(), spans);
  if (result.error) {
    std::cerr << argv[1] << ':' << result.error->pos.line << ':'
              << result.error->pos.column << ": error: " << result.error->message
              << "\n";
    return 1;
  }
  if (argc == 3) {
    std::ofstream out(argv[2], std::ios::binary);
    print_tokens(result.tokens, spans, out);
  } else {
    print_tokens(result.tokens, spans, std::cout);
  }
  return 0;
}
