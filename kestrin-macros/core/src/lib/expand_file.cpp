/*
 * Lexes and parses a source text, swaps each instrumented function for what `instrument` returns,
 * and prints the result as text. Control runs from the lexer to the parser, then to a tree walk
 * that only records replacements by token range; the tokens and tree stay as parsed until the
 * final print applies those records. Lex and parse errors end the run with a position, while a
 * failed expansion does not: its compile-error tokens simply become part of the printed file.
 */
#include "lib/expand_file.h"

#include "base/opt.h"
#include "lib/entry.h"
#include "lib/pretty_print.h"
#include "syntax/parser.h"
#include "tokens/lexer.h"

namespace kestrin {
namespace {

// The argument tokens of an instrument attribute `[instrument(...)]` or
// `[kestrin::instrument]`: [begin, end) inside the parentheses, empty for a
// bare attribute. None for any other attribute.
struct ArgRange {
  uint32_t begin = 0, end = 0;
};

// With `#` at token 10, `#[instrument(x)]` has `[` at 11, `(` at 13 and `]` at 16, so the result
// is [14, 15). The parentheses must end right before `]`; `instrument = x` gives none.
Opt<ArgRange> instrument_args(const TokenBuffer& t, uint32_t attr) {
  uint32_t open = attr + 1;  // `#` `[`
  if (open >= t.size() || t[open].kind != TokenKind::Open) return none;
  uint32_t close = t[open].match;
  uint32_t i = open + 1;
  if (t.is_ident(i, "kestrin") && t.is_punct(i + 1, ':') &&
      t.is_punct(i + 2, ':'))
    i += 3;
  if (i >= close || !t.is_ident(i, "instrument")) return none;
  ++i;
  if (i == close) return ArgRange{i, i};
  if (t[i].kind == TokenKind::Open && t[i].delim == Delimiter::Paren &&
      t[i].match + 1 == close)
    return ArgRange{i + 1, t[i].match};
  return none;
}

class FileExpander {
 public:
  explicit FileExpander(const SyntaxTree& tree) : tree_(tree) {}

  // Records in `rw` the expansion of every instrumented function inside
  // `node`. A function nested in an instrumented one is expanded first, and
  // the outer one sees it expanded.
  void expand_within(NodeId node, Rewrites& rw) {
    for (NodeId c : tree_.children(node)) {
      // A true result already covers the functions nested in `c`, so the walk must not descend
      // into it again.
      if (tree_.kind(c) == NodeKind::FnItem && expand_fn(c, rw)) continue;
      expand_within(c, rw);
    }
  }

 private:
  bool expand_fn(NodeId fn, Rewrites& rw) {
    const TokenBuffer& t = tree_.tokens();
    for (NodeId attr : tree_.children(fn)) {
      if (tree_.kind(attr) != NodeKind::Attribute) continue;
      Opt<ArgRange> args =
          instrument_args(t, tree_.node(attr).first);
      if (!args) continue;
      // Kept apart from `rw`: nested expansions belong in the item handed to `instrument`, not
      // directly in the file.
      Rewrites inner;
      expand_within(fn, inner);
      const Node& n = tree_.node(fn);
      const Node& a = tree_.node(attr);
      TokenBuffer arg_stream, item_stream;
      arg_stream.append_range(t, args->begin, args->end);
      // For a function at [10, 40) with its attribute at [12, 16), this prints [10, 12) and then
      // [16, 40), so other attributes survive.
      print_range(tree_, n.first, a.first, &inner, item_stream);
      print_range(tree_, a.end, n.end, &inner, item_stream);
      rw.replace_range(n.first, n.end, instrument(arg_stream, item_stream));
      return true;
    }
    return false;
  }

  const SyntaxTree& tree_;
};

std::string located(const SpanTable& spans, SpanId span,
                    const std::string& message) {
  SourcePos pos = spans.at(span);
  return std::to_string(pos.line) + ":" + std::to_string(pos.column) + ": " +
         message;
}

}  // namespace

std::string expand_source_file(std::string_view text, std::string* error) {
  SpanTable spans;
  LexResult lexed = lex(text, spans);
  if (lexed.error) {
    if (error)
      *error = std::to_string(lexed.error->pos.line) + ":" +
               std::to_string(lexed.error->pos.column) + ": " +
               lexed.error->message;
    return std::string();
  }
  const TokenBuffer& tokens = lexed.tokens;
  SyntaxTree tree(tokens);
  NodeId root;
  {
    Parser p(tokens, 0, tokens.size(), tree);
    root = p.parse_source_file();
    if (root == kNoNode) {
      if (error)
        *error = p.error() ? located(spans, p.error()->span, p.error()->message)
                           : "cannot parse the file";
      return std::string();
    }
  }
  Rewrites rw;
  FileExpander(tree).expand_within(root, rw);
  TokenBuffer out;
  print_node(tree, root, &rw, out);
  // Cleared on success, so a caller can tell an empty file from a failure.
  if (error) error->clear();
  return pretty_print(out);
}

}  // namespace kestrin
