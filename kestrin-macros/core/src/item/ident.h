// Identifiers and borrowed syntax nodes as code generation passes them
// around: an identifier may come from any stream or be made here, so it
// carries its own text and span.
#pragma once

#include <string>
#include <string_view>

#include "syntax/tree.h"
#include "tokens/builder.h"
#include "tokens/token.h"

namespace kestrin {

struct Ident {
  std::string name;  // without `r#`
  bool raw = false;
  SpanId span;

  static Ident from_token(const TokenBuffer& tokens, uint32_t token) {
    const Token& t = tokens[token];
    return Ident{std::string(tokens.text(t)), t.raw, t.span};
  }
  // The text as written: a raw identifier keeps its `r#`.
  std::string printed() const { return raw ? "r#" + name : name; }
  void emit(TokenBuilder& out) const {
    out.buffer().push_ident(name, raw, span);
  }
};

// The printed text of identifier token `token`.
inline std::string printed_ident(const TokenBuffer& tokens, uint32_t token) {
  return Ident::from_token(tokens, token).printed();
}

// A node of some tree, borrowed; valid while the tree lives.
struct NodeRef {
  const SyntaxTree* tree = nullptr;
  NodeId id = kNoNode;
};

}  // namespace kestrin
