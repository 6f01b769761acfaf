// Invariants the fuzz targets check on every input; a violation aborts.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "syntax/parser.h"
#include "syntax/tree.h"
#include "tokens/token.h"

namespace kestrin::fuzz {

[[noreturn]] inline void violated(const char* what) {
  std::fprintf(stderr, "invariant violated: %s\n", what);
  std::abort();
}

// Groups pair up, and every span handle is below `span_count`.
inline void check_well_formed(const TokenBuffer& t, size_t span_count) {
  std::vector<uint32_t> open;
  for (uint32_t i = 0; i < t.size(); ++i) {
    const Token& tok = t[i];
    if (tok.span.value >= span_count || tok.group_span.value >= span_count)
      violated("span handle out of range");
    if (tok.kind == TokenKind::Open) {
      open.push_back(i);
      if (tok.match <= i || tok.match >= t.size()) violated("bad group match");
    } else if (tok.kind == TokenKind::Close) {
      if (open.empty() || open.back() != tok.match) violated("unbalanced group");
      if (t[tok.match].match != i) violated("group match not mutual");
      open.pop_back();
    }
  }
  if (!open.empty()) violated("unclosed group");
}

// Printing a parsed node gives back exactly its tokens.
inline void check_round_trip(const SyntaxTree& tree, NodeId root) {
  const Node& n = tree.node(root);
  TokenBuffer printed;
  print_node(tree, root, nullptr, printed);
  if (!tokens_equal(printed, 0, printed.size(), tree.tokens(), n.first, n.end))
    violated("print(parse(tokens)) != tokens");
}

}  // namespace kestrin::fuzz
