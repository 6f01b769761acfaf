/*
 * Runs a source text through the lexer, the parser and the printer in turn, and returns at the
 * first stage that fails with that stage's message. A parse error carries a span, which is turned
 * into a line and column through the table the lexer was given. A round-trip mismatch has no
 * position, so line and column stay 0.
 */
#include "syntax/parse_check.h"

#include "syntax/parser.h"
#include "tokens/lexer.h"

namespace kestrin {

// Scans node ids instead of walking down from the root, so nesting needs no recursion.
static uint32_t count_fn_items(const SyntaxTree& tree) {
  uint32_t n = 0;
  for (NodeId id = 0; id < tree.node_count(); ++id)
    if (tree.kind(id) == NodeKind::FnItem) ++n;
  return n;
}

ParseCheckResult check_source_text(std::string_view text) {
  ParseCheckResult result;
  SpanTable spans;
  LexResult lexed = lex(text, spans);
  if (lexed.error) {
    result.message = lexed.error->message;
    result.line = lexed.error->pos.line;
    result.column = lexed.error->pos.column;
    return result;
  }
  const TokenBuffer& tokens = lexed.tokens;
  SyntaxTree tree(tokens);
  Parser parser(tokens, 0, tokens.size(), tree);
  NodeId root = parser.parse_source_file();
  if (root == kNoNode || parser.failed()) {
    if (!parser.error()) {
      result.message = "parse failed";
      return result;
    }
    const ParseError& e = *parser.error();
    SourcePos pos = spans.at(e.span);
    result.message = e.message;
    result.line = pos.line;
    result.column = pos.column;
    return result;
  }
  TokenBuffer printed;
  print_node(tree, root, nullptr, printed);
  if (!tokens_equal(printed, 0, printed.size(), tokens, 0, tokens.size())) {
    result.message = "printing the tree does not give back the lexed tokens";
    return result;
  }
  result.ok = true;
  result.fn_items = count_fn_items(tree);
  return result;
}

}  // namespace kestrin
