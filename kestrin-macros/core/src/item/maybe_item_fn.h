// The annotated function as code generation reads it: parsed attributes,
// visibility and signature, and the body as ranges of raw tokens, so that
// one record serves whether or not the body parses.
#pragma once

#include <string>

#include "base/opt.h"
#include "base/vec.h"
#include "syntax/parser.h"
#include "syntax/tree.h"
#include "tokens/token.h"

namespace kestrin {

struct MaybeItemFnView;

// Tokens [begin, end) of the item stream.
struct TokenRange {
  uint32_t begin = 0;
  uint32_t end = 0;
};

// Nodes are nodes of `tree`, which is over the item stream; the stream must
// outlive the record.
struct MaybeItemFn {
  explicit MaybeItemFn(const TokenBuffer& item) : tree(item) {}

  SyntaxTree tree;
  Vec<NodeId> outer_attributes;  // source order, doc comments too
  Vec<NodeId> inner_attributes;
  NodeId visibility = kNoNode;  // kNoNode: none written
  NodeId signature = kNoNode;   // a FnSig
  SpanId brace_span;            // the body's braces
  // The body without its braces and inner attributes: ranges of whole
  // token trees of the item stream, in order.
  Vec<TokenRange> body;
  // The parsed body block; kNoNode when the body was kept unparsed.
  NodeId block = kNoNode;

  MaybeItemFnView as_ref() const;
};

// Read-only references to the six parts of a record (and the tree that
// gives its nodes meaning). Copying a view copies only the references.
struct MaybeItemFnView {
  const SyntaxTree& tree;
  const Vec<NodeId>& outer_attributes;
  const Vec<NodeId>& inner_attributes;
  const NodeId& visibility;
  const NodeId& signature;
  const SpanId& brace_span;
  const Vec<TokenRange>& body;
  const NodeId& block;
};

struct MaybeItemFnParse {
  Opt<MaybeItemFn> item;
  Opt<ParseError> error;  // exactly one of the two is set
};

// The tolerant parse of a whole item stream: outer attributes, visibility,
// a complete signature, then one brace group whose content is kept
// unparsed; nothing may follow it.
MaybeItemFnParse parse_maybe_item_fn(const TokenBuffer& item);

// The record of a completely parsed function item (`fn_item`, a FnItem of
// `tree`, with a body): inner attributes of the body move to
// `inner_attributes`, the body's statements are the ranges of `body`.
MaybeItemFn maybe_item_fn_from_item(SyntaxTree tree, NodeId fn_item);

// The function's identifier as written: `r#match` keeps its `r#`.
std::string fn_name_text(const SyntaxTree& tree, NodeId signature);

}  // namespace kestrin
