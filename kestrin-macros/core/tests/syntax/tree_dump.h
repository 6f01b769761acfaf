// Test helpers for the parser: an S-expression dump of a subtree, and a
// snippet parsed with one grammar rule.
//
//   dump_tree(tree, id) == "(FnItem (FnSig (Name) (ParamList)) (Block))"
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "syntax/parser.h"
#include "syntax/tree.h"
#include "tokens/lexer.h"

namespace kestrin::testing {

inline void dump_tree_into(const SyntaxTree& tree, NodeId id,
                           std::string& out) {
  out += '(';
  out += node_kind_name(tree.kind(id));
  for (NodeId c : tree.children(id)) {
    out += ' ';
    dump_tree_into(tree, c, out);
  }
  out += ')';
}

inline std::string dump_tree(const SyntaxTree& tree, NodeId id) {
  std::string out;
  dump_tree_into(tree, id, out);
  return out;
}

// The source text of a node's tokens (to_string spacing).
inline std::string node_text(const SyntaxTree& tree, NodeId id) {
  const Node& n = tree.node(id);
  return to_string(tree.tokens(), n.first, n.end);
}

// A snippet and the dump its parse must give.
struct DumpCase {
  const char* text;
  const char* dump;
};

// Dumps of the commonest small nodes, for writing expected dumps.
#define PT "(PathType (Path (PathSegment (Name))))"
#define PE "(PathExpr (Path (PathSegment (Name))))"
#define PP "(PathPat (Path (PathSegment (Name))))"
#define PATH "(Path (PathSegment (Name)))"
#define TB "(TraitBound (Path (PathSegment (Name))))"
#define IP "(IdentPat (Name))"
#define LIT "(LitExpr)"

// A snippet lexed and parsed as a whole with one rule. Owns the tokens and
// the tree; `root` is kNoNode when the parse failed, and then `message`,
// `line` and `column` describe the error.
// (Named apart from the code-generation tests' `Snippet` class: both live
// in kestrin::testing and are linked into one test binary.)
struct SyntaxSnippet {
  SpanTable spans;
  TokenBuffer tokens;
  std::unique_ptr<SyntaxTree> tree;
  NodeId root = kNoNode;
  std::string message;
  uint32_t line = 0;
  uint32_t column = 0;

  bool ok() const { return root != kNoNode; }
  std::string dump() const { return ok() ? dump_tree(*tree, root) : "<error>"; }
  // "line:column: message", for comparing errors in one assertion.
  std::string error() const {
    return std::to_string(line) + ":" + std::to_string(column) + ": " +
           message;
  }
};

// The name the statement and expression tests use.
using Snippet = SyntaxSnippet;

using Rule = std::function<NodeId(Parser&)>;

// Parses the tokens already in `s->tokens` with `rule`; tokens left over
// are an error.
inline void parse_tokens_into(SyntaxSnippet& s, const Rule& rule) {
  s.tree = std::make_unique<SyntaxTree>(s.tokens);
  Parser p(s.tokens, 0, s.tokens.size(), *s.tree);
  NodeId n = p.whole([&] { return rule(p); });
  if (n == kNoNode || p.failed()) {
    if (p.error()) {
      SourcePos pos = s.spans.at(p.error()->span);
      s.message = p.error()->message;
      s.line = pos.line;
      s.column = pos.column;
    }
    return;
  }
  s.root = n;
}

// Parses `text` with `rule`.
inline std::unique_ptr<SyntaxSnippet> parse_snippet(std::string_view text,
                                              const Rule& rule) {
  auto s = std::make_unique<SyntaxSnippet>();
  LexResult lexed = lex(text, s->spans);
  if (lexed.error) {
    s->message = "lex error: " + lexed.error->message;
    return s;
  }
  s->tokens = std::move(lexed.tokens);
  parse_tokens_into(*s, rule);
  return s;
}

// Parses `text` in which the identifier `__group__` stands for `inside`
// wrapped in an invisible group (as the compiler passes a `$t:ty`
// fragment).
inline std::unique_ptr<SyntaxSnippet> parse_with_group(std::string_view text,
                                                 std::string_view inside,
                                                 const Rule& rule) {
  auto s = std::make_unique<SyntaxSnippet>();
  LexResult outer = lex(text, s->spans);
  LexResult inner = lex(inside, s->spans);
  for (uint32_t i = 0; i < outer.tokens.size(); ++i) {
    if (outer.tokens.is_ident(i, "__group__")) {
      s->tokens.push_open(Delimiter::None, kCallSite, kCallSite);
      s->tokens.append(inner.tokens);
      s->tokens.push_close(kCallSite);
    } else {
      s->tokens.append_range(outer.tokens, i, i + 1);
    }
  }
  parse_tokens_into(*s, rule);
  return s;
}

// Parses `before`, then `inside` in an invisible group, then `after`.
inline std::unique_ptr<SyntaxSnippet> parse_with_group(std::string_view before,
                                                 std::string_view inside,
                                                 std::string_view after,
                                                 const Rule& rule) {
  std::string text = std::string(before) + " __group__ " + std::string(after);
  return parse_with_group(text, inside, rule);
}

// The rules, as Rule values.
inline NodeId type_rule(Parser& p) { return p.parse_type(); }
inline NodeId pat_rule(Parser& p) { return p.parse_pat(); }
inline NodeId item_rule(Parser& p) { return p.parse_item(); }
inline NodeId expr_path_rule(Parser& p) {
  return p.parse_path(Parser::PathStyle::Expr);
}
inline NodeId type_path_rule(Parser& p) {
  return p.parse_path(Parser::PathStyle::Type);
}
inline NodeId source_file_rule(Parser& p) { return p.parse_source_file(); }

}  // namespace kestrin::testing
