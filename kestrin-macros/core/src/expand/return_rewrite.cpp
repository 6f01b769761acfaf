#include "expand/return_rewrite.h"

#include <utility>

#include "expand/body_scan.h"

namespace kestrin {
namespace {

// Where a `return` belongs to something else than the function.
bool own_scope(NodeKind k) {
  return k == NodeKind::ClosureExpr || k == NodeKind::AsyncBlockExpr ||
         k == NodeKind::ItemStmt;
}

// The `return` expressions of the body itself, counted without recursion
// (the tree may be deep).
uint32_t own_returns(const SyntaxTree& tree, NodeId block) {
  uint32_t count = 0;
  Vec<NodeId> pending{block};
  while (!pending.empty()) {
    NodeId id = pending.back();
    pending.pop_back();
    NodeKind k = tree.kind(id);
    if (k == NodeKind::ReturnExpr) ++count;
    if (own_scope(k)) continue;
    for (NodeId c : tree.children(id)) pending.push_back(c);
  }
  return count;
}

}  // namespace

bool returns_rewritable(const SyntaxTree& tree, NodeId block,
                        const Vec<TokenRange>& body,
                        bool trust_bare_std) {
  if (block == kNoNode) return false;
  uint32_t returns = 0;
  for (const TokenRange& r : body) {
    ExitScan scan =
        scan_exits(tree.tokens(), r.begin, r.end, false, trust_bare_std);
    if (scan.other) return false;
    returns += scan.returns;
  }
  // Every `return` token is a `return` of the body: none is nested in a
  // closure, async block or item, nor unparsed inside a macro call.
  return returns > 0 && returns == own_returns(tree, block);
}

}  // namespace kestrin
