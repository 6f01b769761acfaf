// The lossless syntax tree: nodes over a token buffer.
//
// A node names a kind and a contiguous range of tokens [first, end) of the
// buffer it was parsed from; its children are nodes over sub-ranges, in
// source order. Printing a node emits exactly the tokens of its range, so
// print(parse(tokens)) == tokens holds by construction. Changes are never
// made to the tree itself but recorded in a `Rewrites` overlay that the
// printer consults: a node or an identifier token replaced by new tokens.
#pragma once

#include <cstdint>
#include <limits>
#include "base/vec.h"

#include "tokens/token.h"

namespace kestrin {

enum class NodeKind : uint8_t {
#define X(name) name,
#include "syntax/node_kinds.def"
#undef X
};
const char* node_kind_name(NodeKind kind);

using NodeId = uint32_t;
inline constexpr NodeId kNoNode = std::numeric_limits<uint32_t>::max();

namespace NodeFlags {
enum : uint16_t {
  Inner = 1 << 0,          // Attribute `#![...]`
  Mut = 1 << 1,            // `mut` (patterns, references, pointers, statics)
  Ref = 1 << 2,            // IdentPat `ref`; Receiver `&self`
  Move = 1 << 3,           // closures, async blocks
  Async = 1 << 4,          // FnSig, ClosureExpr
  Const = 1 << 5,          // FnSig
  Unsafe = 1 << 6,         // FnSig, TraitItem, ImplItem, ExternBlockItem
  Extern = 1 << 7,         // FnSig
  Semi = 1 << 8,           // ExprStmt / MacroStmt followed by `;`
  LeadingColons = 1 << 9,  // Path starting with `::`
  NoPattern = 1 << 10,     // TypedParam without a pattern (2015)
  Safe = 1 << 11,          // FnSig, StaticItem `safe` (extern blocks)
  Static = 1 << 12,        // ClosureExpr `static`
  Auto = 1 << 13,          // TraitItem `auto`
  Negative = 1 << 14,      // ImplItem `impl !Trait for T`
};
}  // namespace NodeFlags

struct Node {
  NodeKind kind;
  uint16_t flags = 0;
  uint32_t first = 0;  // first token
  uint32_t end = 0;    // one past the last token
  NodeId first_child = kNoNode;
  NodeId next_sibling = kNoNode;
};

bool is_type_kind(NodeKind k);
bool is_pat_kind(NodeKind k);
bool is_expr_kind(NodeKind k);  // includes LitExpr .. GroupExpr, LetExpr
bool is_stmt_kind(NodeKind k);
bool is_item_kind(NodeKind k);

class SyntaxTree {
 public:
  explicit SyntaxTree(const TokenBuffer& tokens) : tokens_(&tokens) {}

  const TokenBuffer& tokens() const { return *tokens_; }
  const Node& node(NodeId id) const { return nodes_[id]; }
  NodeKind kind(NodeId id) const { return nodes_[id].kind; }
  bool has(NodeId id, uint16_t flag) const {
    return (nodes_[id].flags & flag) != 0;
  }
  size_t node_count() const { return nodes_.size(); }

  // Children, in source order.
  class ChildIter {
   public:
    ChildIter(const SyntaxTree* t, NodeId id) : t_(t), id_(id) {}
    NodeId operator*() const { return id_; }
    ChildIter& operator++() {
      id_ = t_->nodes_[id_].next_sibling;
      return *this;
    }
    bool operator!=(const ChildIter& o) const { return id_ != o.id_; }

   private:
    const SyntaxTree* t_;
    NodeId id_;
  };
  struct Children {
    const SyntaxTree* t;
    NodeId first;
    ChildIter begin() const { return ChildIter(t, first); }
    ChildIter end() const { return ChildIter(t, kNoNode); }
  };
  Children children(NodeId id) const { return {this, nodes_[id].first_child}; }
  Vec<NodeId> child_list(NodeId id) const;
  // The first child of kind k, or kNoNode.
  NodeId child(NodeId id, NodeKind k) const;
  // The first child that is not an Attribute, or kNoNode.
  NodeId first_non_attr_child(NodeId id) const;

  // Span of a node's first and last tokens (for a group token, the group's
  // open / close delimiter).
  SpanId first_span(NodeId id) const;
  SpanId last_span(NodeId id) const;

  // Building, for the parser. Nodes are finished bottom-up: a node adopts
  // every still-unparented node finished since its marker was taken.
  struct Marker {
    uint32_t pending = 0;
    uint32_t nodes = 0;
  };
  Marker mark() const {
    return {static_cast<uint32_t>(pending_.size()),
            static_cast<uint32_t>(nodes_.size())};
  }
  NodeId finish(NodeKind kind, Marker m, uint32_t first, uint32_t end,
                uint16_t flags = 0);
  // Drops every node made since the marker (backtracking).
  void rollback(Marker m);
  // The last finished node without a parent (the root after a whole parse).
  NodeId last_root() const { return pending_.empty() ? kNoNode : pending_.back(); }
  void set_flags(NodeId id, uint16_t flags) { nodes_[id].flags |= flags; }
  // Room for about `nodes` nodes, so that a whole parse grows no vector.
  void reserve(size_t nodes) {
    nodes_.reserve(nodes);
    pending_.reserve(64);
  }

 private:
  const TokenBuffer* tokens_;
  Vec<Node> nodes_;
  Vec<NodeId> pending_;
};

// Replacements that the printer applies: a token range (a node's range or
// one identifier token) of the tree's buffer replaced by tokens [begin,end)
// of `replacements`. Ranges never overlap. Copying a Rewrites copies it
// deeply, so a private copy of a node is the node plus a private overlay.
class Rewrites {
 public:
  void replace_range(uint32_t first, uint32_t end, const TokenBuffer& with,
                     uint32_t with_begin, uint32_t with_end);
  void replace_range(uint32_t first, uint32_t end, const TokenBuffer& with) {
    replace_range(first, end, with, 0, with.size());
  }
  bool empty() const { return entries_.empty(); }

  struct Entry {
    uint32_t first, end;
    uint32_t rep_begin, rep_end;  // into buffer_
  };
  const Vec<Entry>& entries() const { return entries_; }  // sorted
  const TokenBuffer& buffer() const { return buffer_; }

 private:
  Vec<Entry> entries_;
  TokenBuffer buffer_;
};

// Appends the tokens of [first, end) of the tree's buffer to `out`, with
// the overlay's replacements.
void print_range(const SyntaxTree& tree, uint32_t first, uint32_t end,
                 const Rewrites* rewrites, TokenBuffer& out);
inline void print_node(const SyntaxTree& tree, NodeId id,
                       const Rewrites* rewrites, TokenBuffer& out) {
  const Node& n = tree.node(id);
  print_range(tree, n.first, n.end, rewrites, out);
}

// Structural equality that ignores spans. The parser is deterministic, so
// two nodes of one kind with equal tokens are equal trees.
bool nodes_equal(const SyntaxTree& a, NodeId x, const SyntaxTree& b, NodeId y);

// A mutable walk over a node and every node nested in it, in source order,
// writing its changes into a Rewrites overlay. It does not enter the token
// groups of macro invocations (their paths are walked).
class MutVisitor {
 public:
  virtual ~MutVisitor() = default;
  // Called for every identifier token not covered by a child node.
  virtual void visit_ident(const SyntaxTree& tree, uint32_t token,
                           Rewrites& rw) {
    (void)tree, (void)token, (void)rw;
  }
  // Called for every type node; the default walks its children. A hook
  // that replaces the node does not walk on.
  virtual void visit_type(const SyntaxTree& tree, NodeId id, Rewrites& rw) {
    walk(tree, id, rw);
  }
  // Dispatches on the node's category.
  void visit(const SyntaxTree& tree, NodeId id, Rewrites& rw);
  // The default walk: children and the node's own identifier tokens.
  void walk(const SyntaxTree& tree, NodeId id, Rewrites& rw);
};

}  // namespace kestrin
