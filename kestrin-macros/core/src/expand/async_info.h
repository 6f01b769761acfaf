// Functions that return a future built in their body: a plain function
// ending in an async block (possibly pinned in a box), and methods that an
// outside macro rewrote into a boxed call of a nested `async fn`. Entering
// the span around such a body would cover only the building of the future,
// so the span is attached to the future instead.
#pragma once

#include <string_view>

#include "attr/args.h"
#include "base/opt.h"
#include "item/ident.h"
#include "syntax/tree.h"
#include "tokens/token.h"

namespace kestrin {

// The body calls an `async fn` declared among its own statements.
struct NestedFunction {
  NodeId inner_function = kNoNode;  // a FnItem
};

// The body's tail expression is an async block, or a call of
// `Box::pin` (`Box`, `boxed::Box`, `std::boxed::Box` or `alloc::boxed::Box`)
// whose first argument is one; invisible groups around either are looked
// through.
struct AsyncBlock {
  NodeId block_expression = kNoNode;  // an AsyncBlockExpr
  bool in_box_pin = false;
};

// One of the two; a default shape is a nested function's.
class FutureShape {
 public:
  FutureShape() = default;
  FutureShape(NestedFunction nested) : nested_(nested) {}
  FutureShape(AsyncBlock block) : is_block_(true), block_(block) {}
  // The async block, or null for a nested function.
  const AsyncBlock* block() const { return is_block_ ? &block_ : nullptr; }
  // Only for a nested function.
  const NestedFunction& nested() const { return nested_; }

 private:
  bool is_block_ = false;
  NestedFunction nested_;
  AsyncBlock block_;
};

// Every node is a node of `outer_function.tree`, which must outlive the
// record. Trees are never changed, so the self type's node serves as the
// record's own copy of it.
struct AsyncInfo {
  // The nested function's `_self` type with one `&` removed, when that is a
  // path type; only for `NestedFunction`.
  Opt<NodeId> concrete_self_type;
  FutureShape shape;
  NodeId target_statement = kNoNode;  // the statement that is replaced
  NodeRef outer_function;             // the annotated FnItem

  // The recognised shape of `fn_item`'s body, or nothing: an `async fn`,
  // or a body that matches only in part, is instrumented the ordinary way.
  static Opt<AsyncInfo> from_fn(const SyntaxTree& tree,
                                          NodeId fn_item);

  // The whole function with only the future instrumented; every other
  // token as written. For an async block the span is made by a statement
  // put first in the body. Never fails: errors of the generators arrive as
  // `compile_error!` tokens inside the output.
  static TokenBuffer gen_async(AsyncInfo info, InstrumentArgs&& args,
                               std::string_view fn_name);
};

}  // namespace kestrin
