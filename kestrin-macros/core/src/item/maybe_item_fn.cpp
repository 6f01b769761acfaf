/*
 * Builds the record of a function by one of two routes. The tolerant route parses a raw item
 * stream up to the body's `{` and keeps the body as one unparsed token range; the other takes a
 * finished tree and collects the body's statements as ranges. Both sort the attributes, visibility
 * and signature through the same helper, so later code reads either record alike.
 */
#include "item/maybe_item_fn.h"

#include <utility>

#include "item/ident.h"

namespace kestrin {
namespace {

// Outer attributes, visibility and signature: the children of the head
// node shared by both ways of making a record.
void take_head(MaybeItemFn& fn, NodeId head) {
  const SyntaxTree& tree = fn.tree;
  for (NodeId c : tree.children(head)) {
    switch (tree.kind(c)) {
      case NodeKind::Attribute:
        if (tree.has(c, NodeFlags::Inner)) fn.inner_attributes.push_back(c);
        else fn.outer_attributes.push_back(c);
        break;
      case NodeKind::Visibility: fn.visibility = c; break;
      case NodeKind::FnSig: fn.signature = c; break;
      default: break;
    }
  }
}

}  // namespace

MaybeItemFnView MaybeItemFn::as_ref() const {
  return MaybeItemFnView{tree,       outer_attributes, inner_attributes,
                         visibility, signature,        brace_span,
                         body,       block};
}

// MaybeItemFn = OuterAttribute* Visibility? FnSig InnerAttribute* `{` ... `}`
MaybeItemFnParse parse_maybe_item_fn(const TokenBuffer& item) {
  MaybeItemFnParse result;
  MaybeItemFn fn(item);
  Parser p(item, 0, item.size(), fn.tree);
  Parser::Start s = p.start();
  uint32_t open = 0;
  // The visibility is optional, so its result is dropped and the parser's failure state decides.
  if (p.parse_outer_attrs() && (p.parse_visibility(), !p.failed()) &&
      p.parse_fn_sig() != kNoNode && p.parse_inner_attrs()) {
    if (!p.peek_group(Delimiter::Brace)) {
      Parser::Lookahead look(p);
      look.group(Delimiter::Brace);
      look.error();
    } else {
      open = p.ahead(0);
      // Finishing the node before the brace group is passed leaves the head alone as its children,
      // which is what `take_head` reads.
      NodeId head = p.finish(NodeKind::FnItem, s);
      p.bump();
      if (!p.at_end()) p.fail_unexpected();
      if (!p.failed()) take_head(fn, head);
    }
  }
  if (p.failed() || fn.signature == kNoNode) {
    result.error = p.error() ? *p.error()
                             : ParseError{"expected a function", kCallSite,
                                          kCallSite};
    return result;
  }
  fn.brace_span = item[open].group_span;
  // In `fn f() { a; }` the `{` is token 4 and its match token 7, giving [5, 7). An empty body
  // still adds a range, with begin equal to end.
  fn.body.push_back(TokenRange{open + 1, item[open].match});
  result.item = std::move(fn);
  return result;
}

MaybeItemFn maybe_item_fn_from_item(SyntaxTree tree, NodeId fn_item) {
  MaybeItemFn fn(tree.tokens());
  // The move replaces the empty tree made above; from here on nodes must be read through
  // `fn.tree`, as `tree` has been moved from.
  fn.tree = std::move(tree);
  take_head(fn, fn_item);
  NodeId block = fn.tree.child(fn_item, NodeKind::Block);
  if (block == kNoNode) return fn;
  fn.block = block;
  const TokenBuffer& toks = fn.tree.tokens();
  fn.brace_span = toks[fn.tree.node(block).first].group_span;
  for (NodeId c : fn.tree.children(block)) {
    if (fn.tree.kind(c) == NodeKind::Attribute) {
      fn.inner_attributes.push_back(c);
    } else {
      const Node& n = fn.tree.node(c);
      // Statements [5, 8) and [8, 12) merge into [5, 12); a gap between them starts a new range.
      if (!fn.body.empty() && fn.body.back().end == n.first) {
        fn.body.back().end = n.end;  // one range for adjacent statements
      } else {
        fn.body.push_back(TokenRange{n.first, n.end});
      }
    }
  }
  return fn;
}

std::string fn_name_text(const SyntaxTree& tree, NodeId signature) {
  NodeId name = tree.child(signature, NodeKind::Name);
  if (name == kNoNode) return std::string();
  return printed_ident(tree.tokens(), tree.node(name).first);
}

}  // namespace kestrin
