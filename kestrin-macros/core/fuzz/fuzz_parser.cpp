// The parser on two kinds of input made from the bytes: arbitrary token
// streams (a byte a token, so that every shape of nesting and token
// sequence is reachable, including invisible groups that no text lexes
// to), and the bytes lexed as Rust text (which the real-source seeds
// feed). Every entry point accepts or reports one error, never crashes;
// the tree's nodes nest properly, and a parsed node prints back to its
// own tokens.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_checks.h"
#include "syntax/parser.h"
#include "tokens/lexer.h"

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
      "await", "box", "union", "macro_rules", "true", "break", "continue",
      "yield", "try", "gen", "safe", "raw", "auto", "default", "Box", "Pin",
      "Future", "Output", "u8", "str"};
  static constexpr char kPuncts[] = "+-*/%^!&|=<>@.,;:#$?~'";
  static constexpr const char* kLits[] = {"1", "1.5", "\"s\"", "'c'", "b'x'",
                                          "0x1f", "r\"raw\"", "2u8", "b\"b\"",
                                          "c\"c\"", "1e3", "\"C\""};
  uint32_t depth = 0;
  SpanId span{1};
  for (size_t i = 0; i < size; ++i) {
    uint8_t b = data[i];
    uint8_t kind = b >> 5;  // 8 classes
    uint8_t v = b & 31;
    switch (kind) {
      case 0: case 1: {
        // The indices past the vocabulary give raw identifiers (`r#fn`).
        constexpr size_t n = sizeof kWords / sizeof *kWords;
        size_t w = (b & 63) % n;
        std::string_view word = kWords[w];
        bool raw = (b & 63) >= n && word != "self" && word != "Self" &&
                   word != "super" && word != "crate" && word != "_";
        out.push_ident(word, raw, span);
        break;
      }
      case 2: case 3:
        out.push_punct(kPuncts[v % (sizeof kPuncts - 1)],
                       (b & 32) ? Spacing::Joint : Spacing::Alone, span);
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

void parse_all_ways(const kestrin::TokenBuffer& tokens, uint8_t selector) {
  using namespace kestrin;
  SyntaxTree tree(tokens);
  Parser p(tokens, 0, tokens.size(), tree);
  NodeId root = kNoNode;
  switch (selector % 6) {
    case 0: case 1: root = p.parse_source_file(); break;
    case 2: root = p.parse_fn_item_whole(); break;
    case 3: root = p.whole([&] { return p.parse_expr(); }); break;
    case 4: root = p.whole([&] { return p.parse_type(); }); break;
    case 5: root = p.whole([&] { return p.parse_pat(); }); break;
  }
  fuzz::check_outcome(p, root);
  if (root == kNoNode) return;
  fuzz::check_tree(tree, root);
  // A pattern's leading `|` belongs to the node around the pattern.
  const Node& n = tree.node(root);
  bool bar = selector % 6 == 5 && tokens.is_punct(0, '|');
  if (!(n.first == 0 || (bar && n.first == 1)) || n.end != tokens.size())
    fuzz::violated("a whole parse does not cover the input");
  fuzz::check_round_trip(tree, root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  kestrin::TokenBuffer tokens;
  build_stream(data + 1, size - 1, tokens);
  kestrin::fuzz::check_well_formed(tokens, 2);
  parse_all_ways(tokens, data[0]);

  kestrin::SpanTable spans;
  kestrin::LexResult lexed = kestrin::lex(
      std::string_view(reinterpret_cast<const char*>(data), size), spans);
  if (!lexed.error) parse_all_ways(lexed.tokens, 0);
  return 0;
}
