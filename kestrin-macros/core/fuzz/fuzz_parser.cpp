// Arbitrary token streams (built from the input bytes, so that every shape
// of group nesting and token sequence is reachable, not only what lexes):
// the parser accepts or reports one error, never crashes, and a parsed
// file prints back to its own tokens.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_checks.h"
#include "syntax/parser.h"

namespace {

// One byte, one token: a small vocabulary of identifiers, keywords,
// punctuation, literals and group delimiters.
void build_stream(const uint8_t* data, size_t size, kestrin::TokenBuffer& out) {
  using namespace kestrin;
  static constexpr const char* kWords[] = {
      "fn", "a", "b", "self", "Self", "let", "if", "else", "match", "async",
      "move", "impl", "dyn", "for", "where", "mut", "ref", "return", "pub",
      "struct", "enum", "trait", "const", "unsafe", "extern", "use", "mod",
      "static", "type", "loop", "while", "in", "as", "_", "crate", "super",
      "await", "box", "union", "macro_rules", "true", "break", "continue"};
  static constexpr char kPuncts[] = "+-*/%^!&|=<>@.,;:#$?~'";
  static constexpr const char* kLits[] = {"1", "1.5", "\"s\"", "'c'", "b'x'",
                                          "0x1f", "r\"raw\"", "2u8"};
  uint32_t depth = 0;
  SpanId span{1};
  for (size_t i = 0; i < size; ++i) {
    uint8_t b = data[i];
    uint8_t kind = b >> 5;  // 8 classes
    uint8_t v = b & 31;
    switch (kind) {
      case 0: case 1:
        out.push_ident(kWords[v % (sizeof kWords / sizeof *kWords)], false, span);
        break;
      case 2: case 3:
        out.push_punct(kPuncts[v % (sizeof kPuncts - 1)],
                       (v & 1) ? Spacing::Joint : Spacing::Alone, span);
        break;
      case 4:
        out.push_literal(kLits[v % (sizeof kLits / sizeof *kLits)], span);
        break;
      case 5: case 6:
        out.push_open(static_cast<Delimiter>(v % 4), span, span);
        ++depth;
        break;
      case 7:
        if (depth > 0) {
          out.push_close(span);
          --depth;
        }
        break;
    }
  }
  while (depth-- > 0) out.push_close(span);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kestrin::TokenBuffer tokens;
  build_stream(data, size, tokens);
  kestrin::fuzz::check_well_formed(tokens, 2);
  kestrin::SyntaxTree tree(tokens);
  kestrin::Parser p(tokens, 0, tokens.size(), tree);
  kestrin::NodeId root = p.parse_source_file();
  if (root == kestrin::kNoNode) {
    if (!p.error()) kestrin::fuzz::violated("failed parse without an error");
  } else {
    kestrin::fuzz::check_round_trip(tree, root);
  }
  return 0;
}
