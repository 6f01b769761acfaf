/*
 * Builds a syntax tree bottom-up over a token buffer, and rewrites and prints the token ranges its
 * nodes cover. Nodes hold token indices and links, not text. finish() and rollback() share the
 * pending list, which holds finished nodes that have no parent yet. A MutVisitor walks a finished
 * tree and passes a Rewrites along; replacements are keyed by source token index and leave the
 * tree as it was. print_range then merges them with the original tokens.
 */
#include "syntax/tree.h"

#include <algorithm>

namespace kestrin {

const char* node_kind_name(NodeKind kind) {
  switch (kind) {
// Each X(name) entry of the included list becomes one case, so X(FnItem) would return "FnItem".
#define X(name) \
  case NodeKind::name: return #name;
#include "syntax/node_kinds.def"
#undef X
  }
  return "?";
}

// Relies on the declaration order of NodeKind: a new type kind must stand between these two ends
// to be recognised, and a helper kind placed there must be excluded by hand.
bool is_type_kind(NodeKind k) {
  return k >= NodeKind::PathType && k <= NodeKind::GroupType &&
         k != NodeKind::FnPtrParam;
}
bool is_pat_kind(NodeKind k) {
  return k >= NodeKind::IdentPat && k <= NodeKind::GroupPat &&
         k != NodeKind::FieldPat;
}
bool is_expr_kind(NodeKind k) {
  if (k < NodeKind::LitExpr || k > NodeKind::GroupExpr) return false;
  // These kinds lie within the range but are not accepted as expressions.
  switch (k) {
    case NodeKind::FieldValue:
    case NodeKind::Block:
    case NodeKind::Label:
    case NodeKind::MatchArm:
    case NodeKind::ClosureParam:
      return false;
    default:
      return true;
  }
}
bool is_stmt_kind(NodeKind k) {
  return k >= NodeKind::LetStmt && k <= NodeKind::EmptyStmt;
}
// Items are listed one by one, so their order is free, but a new item kind has to be added here.
bool is_item_kind(NodeKind k) {
  switch (k) {
    case NodeKind::FnItem: case NodeKind::StructItem: case NodeKind::UnionItem:
    case NodeKind::EnumItem: case NodeKind::TraitItem:
    case NodeKind::TraitAliasItem: case NodeKind::ImplItem:
    case NodeKind::TypeAliasItem: case NodeKind::ConstItem:
    case NodeKind::StaticItem: case NodeKind::ModItem: case NodeKind::UseItem:
    case NodeKind::ExternCrateItem: case NodeKind::ExternBlockItem:
    case NodeKind::MacroRulesItem: case NodeKind::MacroItem:
    case NodeKind::Macro2Item: case NodeKind::GroupItem:
      return true;
    default:
      return false;
  }
}

Vec<NodeId> SyntaxTree::child_list(NodeId id) const {
  Vec<NodeId> out;
  for (NodeId c : children(id)) out.push_back(c);
  return out;
}

// Returns the first match in source order among direct children; deeper nodes are not searched.
NodeId SyntaxTree::child(NodeId id, NodeKind k) const {
  for (NodeId c : children(id))
    if (nodes_[c].kind == k) return c;
  return kNoNode;
}

NodeId SyntaxTree::first_non_attr_child(NodeId id) const {
  for (NodeId c : children(id))
    if (nodes_[c].kind != NodeKind::Attribute) return c;
  return kNoNode;
}

SpanId SyntaxTree::first_span(NodeId id) const {
  const Node& n = nodes_[id];
  // A node that covers no tokens has no span of its own, and reading its first token could hit a
  // neighbour's or run off the buffer.
  if (n.first >= n.end) return kCallSite;
  return (*tokens_)[n.first].span;
}

SpanId SyntaxTree::last_span(NodeId id) const {
  const Node& n = nodes_[id];
  if (n.first >= n.end) return kCallSite;
  return (*tokens_)[n.end - 1].span;
}

// Children are finished before their parent, so they have lower ids. With a, b, c, d pending and a
// marker at 2, c becomes the first child, d its next sibling, and the pending list ends as a, b
// and the new node.
NodeId SyntaxTree::finish(NodeKind kind, Marker m, uint32_t first,
                          uint32_t end, uint16_t flags) {
  Node n;
  n.kind = kind;
  n.flags = flags;
  n.first = first;
  n.end = end;
  // Adopt the unparented nodes finished since the marker, in order.
  NodeId prev = kNoNode;
  for (size_t i = m.pending; i < pending_.size(); ++i) {
    NodeId c = pending_[i];
    if (prev == kNoNode) {
      n.first_child = c;
    } else {
      nodes_[prev].next_sibling = c;
    }
    prev = c;
  }
  // The adopted nodes go before the new one is added, so that it alone stands for them to the next
  // finish().
  pending_.resize(m.pending);
  nodes_.push_back(n);
  NodeId id = static_cast<NodeId>(nodes_.size() - 1);
  pending_.push_back(id);
  return id;
}

void SyntaxTree::rollback(Marker m) {
  // The minimum keeps resize from growing a list that is already shorter than the marker.
  pending_.resize(std::min<size_t>(pending_.size(), m.pending));
  nodes_.resize(std::min<size_t>(nodes_.size(), m.nodes));
}

void Rewrites::replace_range(uint32_t first, uint32_t end,
                             const TokenBuffer& with, uint32_t with_begin,
                             uint32_t with_end) {
  // The replacement starts at the buffer's present end; rep_end is filled in once its tokens are
  // appended.
  Entry e{first, end, buffer_.size(), 0};
  buffer_.append_range(with, with_begin, with_end);
  e.rep_end = buffer_.size();
  auto at = std::lower_bound(
      entries_.begin(), entries_.end(), first,
      [](const Entry& x, uint32_t f) { return x.first < f; });
  // A replacement of the same range supersedes the earlier one.
  if (at != entries_.end() && at->first == first && at->end == end) {
    *at = e;
  } else {
    // Entries stay sorted by first, as the binary searches need. A new entry goes before older
    // ones with the same start: 3..9 added after 3..5 comes first.
    entries_.insert(at, e);
  }
}

void print_range(const SyntaxTree& tree, uint32_t first, uint32_t end,
                 const Rewrites* rw, TokenBuffer& out) {
  const TokenBuffer& toks = tree.tokens();
  if (rw == nullptr || rw->empty()) {
    out.append_range(toks, first, end);
    return;
  }
  const auto& entries = rw->entries();
  auto it = std::lower_bound(
      entries.begin(), entries.end(), first,
      [](const Rewrites::Entry& x, uint32_t f) { return x.first < f; });
  uint32_t pos = first;
  for (; it != entries.end() && it->end <= end; ++it) {
    // Lies inside a replacement already printed: after 3..9, an entry 3..5 is dropped.
    if (it->first < pos) continue;
    out.append_range(toks, pos, it->first);
    out.append_range(rw->buffer(), it->rep_begin, it->rep_end);
    pos = it->end;
  }
  // The unreplaced tail. Printing 0..10 with 3..5 replaced gives tokens 0 to 2, the replacement,
  // then 5 to 9.
  out.append_range(toks, pos, end);
}

// Compares the kind and the covered tokens without walking the children, so the two nodes may come
// from different trees.
bool nodes_equal(const SyntaxTree& a, NodeId x, const SyntaxTree& b,
                 NodeId y) {
  const Node& nx = a.node(x);
  const Node& ny = b.node(y);
  if (nx.kind != ny.kind) return false;
  return tokens_equal(a.tokens(), nx.first, nx.end, b.tokens(), ny.first,
                      ny.end);
}

// Type nodes go to visit_type. An override that wants the parts of a type must call walk, since
// visit on the same node would come straight back to it.
void MutVisitor::visit(const SyntaxTree& tree, NodeId id, Rewrites& rw) {
  if (is_type_kind(tree.kind(id))) {
    visit_type(tree, id, rw);
  } else {
    walk(tree, id, rw);
  }
}

// Alternates between the node's own tokens and its children, in source order. For a node 0..8 with
// a child 3..6 it takes tokens 0 to 2, visits the child, then takes 6 and 7.
void MutVisitor::walk(const SyntaxTree& tree, NodeId id, Rewrites& rw) {
  const Node& n = tree.node(id);
  const TokenBuffer& toks = tree.tokens();
  bool is_macro = n.kind == NodeKind::MacroExpr ||
                  n.kind == NodeKind::MacroStmt ||
                  n.kind == NodeKind::MacroType ||
                  n.kind == NodeKind::MacroPat ||
                  n.kind == NodeKind::MacroItem ||
                  n.kind == NodeKind::MacroRulesItem;
  uint32_t pos = n.first;
  auto own_tokens = [&](uint32_t until) {
    for (; pos < until; ++pos) {
      const Token& t = toks[pos];
      if (t.kind == TokenKind::Open && is_macro) {
        // Lands on the Close; the loop's increment then steps past it.
        pos = t.match;  // the invocation's tokens are not walked
        continue;
      }
      if (t.kind == TokenKind::Ident) visit_ident(tree, pos, rw);
    }
  };
  for (NodeId c : tree.children(id)) {
    own_tokens(tree.node(c).first);
    visit(tree, c, rw);
    // Skips what the child covered, so its identifiers are not visited a second time here.
    pos = tree.node(c).end;
  }
  own_tokens(n.end);
}

}  // namespace kestrin
