// Invariants the fuzz targets check on every input; a violation aborts,
// which libFuzzer reports as a crash with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "stream_checks.h"
#include "syntax/parser.h"
#include "syntax/tree.h"
#include "tokens/token.h"

namespace kestrin::fuzz {

[[noreturn]] inline void violated(const std::string& what) {
  std::fprintf(stderr, "invariant violated: %s\n", what.c_str());
  std::abort();
}

// Groups pair up, every span handle is below `span_count`.
inline void check_well_formed(const TokenBuffer& t, size_t span_count) {
  std::string problem = checks::malformation(t, span_count);
  if (!problem.empty()) violated(problem);
}

// Every node lies within its parent, children in source order without
// overlap; the walk keeps its own stack, so deep trees cannot overflow.
inline void check_tree(const SyntaxTree& tree, NodeId root) {
  const uint32_t n_tokens = tree.tokens().size();
  std::vector<NodeId> todo{root};
  while (!todo.empty()) {
    NodeId id = todo.back();
    todo.pop_back();
    const Node& n = tree.node(id);
    if (n.first > n.end || n.end > n_tokens) violated("node range out of bounds");
    uint32_t at = n.first;
    for (NodeId c = n.first_child; c != kNoNode; c = tree.node(c).next_sibling) {
      if (c >= tree.node_count()) violated("child id out of range");
      const Node& ch = tree.node(c);
      if (ch.first < at || ch.end > n.end || ch.first > ch.end)
        violated(std::string("child outside its parent or out of order: ") +
                 node_kind_name(ch.kind) + " in " + node_kind_name(n.kind));
      at = ch.end;
      todo.push_back(c);
    }
  }
}

// Printing a parsed node gives back exactly its tokens.
inline void check_round_trip(const SyntaxTree& tree, NodeId root) {
  const Node& n = tree.node(root);
  TokenBuffer printed;
  print_node(tree, root, nullptr, printed);
  if (!tokens_equal(printed, 0, printed.size(), tree.tokens(), n.first, n.end))
    violated("print(parse(tokens)) != tokens");
}

// A parse outcome: a node and no error, or no node and an error.
inline void check_outcome(const Parser& p, NodeId root) {
  if (root == kNoNode && !p.error()) violated("failed parse without an error");
  if (root != kNoNode && p.error()) violated("successful parse with an error");
  if (p.error() && p.error()->message.empty()) violated("empty error message");
}

}  // namespace kestrin::fuzz
