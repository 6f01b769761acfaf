#include "expand/return_rewrite.h"

#include <algorithm>
#include <cstddef>

namespace kestrin {
namespace {

// Where a `return` belongs to something else than the function.
bool own_scope(NodeKind k) {
  return k == NodeKind::ClosureExpr || k == NodeKind::AsyncBlockExpr ||
         k == NodeKind::ItemStmt;
}

void add_scan(ExitScan& total, const ExitScan& part) {
  total.returns += part.returns;
  total.other = total.other || part.other;
}

}  // namespace

Vec<TokenRange> nested_scopes(const SyntaxTree& tree, NodeId block) {
  Vec<TokenRange> scopes;
  if (block == kNoNode) return scopes;
  // Without recursion: the tree may be deep. Children are pushed last
  // first, so nodes come off in source order.
  Vec<NodeId> pending{block};
  while (!pending.empty()) {
    NodeId id = pending.back();
    pending.pop_back();
    if (own_scope(tree.kind(id))) {
      const Node& n = tree.node(id);
      if (n.first < n.end) scopes.push_back({n.first, n.end});
      continue;
    }
    size_t at = pending.size();
    for (NodeId c : tree.children(id)) pending.push_back(c);
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(at),
                 pending.end());
  }
  return scopes;
}

ExitScan own_exits(const TokenBuffer& tokens,
                   const Vec<TokenRange>& body,
                   const Vec<TokenRange>& nested,
                   bool trust_bare_std) {
  ExitScan total;
  size_t hole = 0;
  for (const TokenRange& r : body) {
    uint32_t from = r.begin;
    while (hole < nested.size() && nested[hole].end <= from) ++hole;
    // The stretches between the nested scopes that start in this range.
    while (from < r.end) {
      bool cut = hole < nested.size() && nested[hole].begin < r.end;
      uint32_t to = cut ? std::max(from, nested[hole].begin) : r.end;
      if (to > from)
        add_scan(total, scan_exits(tokens, from, to, false, trust_bare_std));
      if (!cut) break;
      from = nested[hole++].end;
    }
  }
  return total;
}

bool returns_rewritable(const SyntaxTree& tree, NodeId block,
                        const Vec<TokenRange>& body,
                        const Vec<TokenRange>& nested,
                        bool trust_bare_std) {
  if (block == kNoNode) return false;
  ExitScan scan = own_exits(tree.tokens(), body, nested, trust_bare_std);
  if (scan.other) return false;
  // The `return` expressions of the body itself, counted without recursion.
  uint32_t returns = 0;
  Vec<NodeId> pending{block};
  while (!pending.empty()) {
    NodeId id = pending.back();
    pending.pop_back();
    NodeKind k = tree.kind(id);
    if (k == NodeKind::ReturnExpr) ++returns;
    if (own_scope(k)) continue;
    for (NodeId c : tree.children(id)) pending.push_back(c);
  }
  // Every `return` token outside the nested scopes is a `return` of the
  // body: none is unparsed inside a macro call.
  return scan.returns > 0 && scan.returns == returns;
}

}  // namespace kestrin
