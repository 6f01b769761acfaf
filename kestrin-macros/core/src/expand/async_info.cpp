#include "expand/async_info.h"

#include <utility>

#include "base/vec.h"
#include "expand/gen_function.h"
#include "expand/hidden_lints.h"
#include "expand/instrumented_future.h"
#include "expand/path_to_string.h"
#include "item/maybe_item_fn.h"

namespace kestrin {
namespace {

// The paths that name `Box::pin` of the standard library, by segments (a
// leading `::` and generic arguments aside). A longer type name ending in
// `Box` is the user's own type, called the ordinary way.
bool is_box_pin(std::string_view path) {
  return path == "Box::pin" || path == "boxed::Box::pin" ||
         path == "std::boxed::Box::pin" || path == "alloc::boxed::Box::pin";
}

// What a `$e:expr` or `$b:block` fragment holds: the node inside its
// invisible groups.
NodeId peel_expr(const SyntaxTree& tree, NodeId expr) {
  while (expr != kNoNode && tree.kind(expr) == NodeKind::GroupExpr)
    expr = tree.first_non_attr_child(expr);
  return expr;
}

// The statements of a block, without its inner attributes.
Vec<NodeId> statements(const SyntaxTree& tree, NodeId block) {
  Vec<NodeId> out;
  for (NodeId c : tree.children(block))
    if (tree.kind(c) != NodeKind::Attribute) out.push_back(c);
  return out;
}

// The FnItem declared by an item statement (an `$i:item` fragment
// included), when it is an `async fn`.
NodeId async_fn_of(const SyntaxTree& tree, NodeId stmt) {
  if (tree.kind(stmt) != NodeKind::ItemStmt) return kNoNode;
  NodeId item = tree.first_non_attr_child(stmt);
  while (item != kNoNode && tree.kind(item) == NodeKind::GroupItem)
    item = tree.first_non_attr_child(item);
  if (item == kNoNode || tree.kind(item) != NodeKind::FnItem) return kNoNode;
  NodeId sig = tree.child(item, NodeKind::FnSig);
  return sig != kNoNode && tree.has(sig, NodeFlags::Async) ? item : kNoNode;
}

// The body's tail expression statement: its last statement, an expression
// without `;`, whose value the function returns. A future built by an
// earlier statement, or by a last one ending in `;`, is discarded: the
// function returns something else, and is instrumented the ordinary way.
NodeId tail_expr_stmt(const SyntaxTree& tree,
                      const Vec<NodeId>& stmts) {
  if (stmts.empty()) return kNoNode;
  NodeId last = stmts.back();
  if (tree.kind(last) != NodeKind::ExprStmt ||
      tree.has(last, NodeFlags::Semi))
    return kNoNode;
  return last;
}

// A call whose callee is a plain path expression: the path, and the
// argument expressions in order.
struct PathCall {
  NodeId path = kNoNode;
  Vec<NodeId> args;
};

Opt<PathCall> path_call(const SyntaxTree& tree, NodeId expr) {
  if (tree.kind(expr) != NodeKind::CallExpr) return none;
  PathCall call;
  bool callee = true;
  for (NodeId c : tree.children(expr)) {
    if (tree.kind(c) == NodeKind::Attribute) continue;
    if (callee) {
      NodeId path_expr = peel_expr(tree, c);
      if (path_expr == kNoNode || tree.kind(path_expr) != NodeKind::PathExpr)
        return none;
      call.path = tree.child(path_expr, NodeKind::Path);
      callee = false;
    } else {
      call.args.push_back(peel_expr(tree, c));
    }
  }
  if (call.path == kNoNode) return none;
  return call;
}

// The type of the first `_self: T` parameter whose `T`, or whose referent
// when `T` is a reference, is a path type.
Opt<NodeId> find_self_type(const SyntaxTree& tree, NodeId fn_item) {
  NodeId sig = tree.child(fn_item, NodeKind::FnSig);
  NodeId params = tree.child(sig, NodeKind::ParamList);
  if (params == kNoNode) return none;
  for (NodeId param : tree.children(params)) {
    if (tree.kind(param) != NodeKind::TypedParam) continue;
    NodeId pat = kNoNode;
    NodeId type = kNoNode;
    for (NodeId c : tree.children(param)) {
      if (is_pat_kind(tree.kind(c)) && pat == kNoNode) pat = c;
      else if (is_type_kind(tree.kind(c))) type = c;
    }
    if (pat == kNoNode || type == kNoNode ||
        tree.kind(pat) != NodeKind::IdentPat)
      continue;
    NodeId name = tree.child(pat, NodeKind::Name);
    if (name == kNoNode ||
        printed_ident(tree.tokens(), tree.node(name).first) != "_self")
      continue;
    if (tree.kind(type) == NodeKind::RefType) {
      NodeId referent = kNoNode;
      for (NodeId c : tree.children(type))
        if (is_type_kind(tree.kind(c))) referent = c;
      type = referent;
    }
    if (type != kNoNode && tree.kind(type) == NodeKind::PathType) return type;
  }
  return none;
}

// The nested `async fn`, instrumented as any `async fn` is, with `Self` in
// custom field values standing for its `_self` type.
TokenBuffer instrument_nested_function(const AsyncInfo& info,
                                       const NestedFunction& shape,
                                       InstrumentArgs&& args,
                                       std::string_view fn_name) {
  const SyntaxTree& tree = *info.outer_function.tree;
  MaybeItemFn inner = maybe_item_fn_from_item(tree, shape.inner_function);
  Opt<NodeRef> self_type;
  if (info.concrete_self_type)
    self_type = NodeRef{&tree, *info.concrete_self_type};
  return gen_function(inner.as_ref(), std::move(args), fn_name, self_type);
}

// A function whose body is its async block alone reads as a manual
// `async fn`; the span statement comes before the block.
HiddenLints lints_hidden(const AsyncBlock& block) {
  HiddenLints hidden;
  if (!block.in_box_pin) hidden.add(HiddenLints::kManualAsyncFn);
  return hidden;
}

// The function's `#[expect(..)]` attributes (outer, and inner of `body`) of
// hidden lints, relaxed in place.
void relax_expectations(const SyntaxTree& tree, NodeId fn_item, NodeId body,
                        HiddenLints hidden, Rewrites& rw) {
  for (NodeId holder : {fn_item, body}) {
    for (NodeId c : tree.children(holder)) {
      if (tree.kind(c) != NodeKind::Attribute) continue;
      if (Opt<TokenBuffer> relaxed =
              relax_expectation(tree, c, hidden)) {
        const Node& n = tree.node(c);
        rw.replace_range(n.first, n.end, *relaxed);
      }
    }
  }
}

}  // namespace

Opt<AsyncInfo> AsyncInfo::from_fn(const SyntaxTree& tree,
                                            NodeId fn_item) {
  NodeId sig = tree.child(fn_item, NodeKind::FnSig);
  NodeId body = tree.child(fn_item, NodeKind::Block);
  if (sig == kNoNode || body == kNoNode || tree.has(sig, NodeFlags::Async))
    return none;
  Vec<NodeId> stmts = statements(tree, body);

  NodeId tail_stmt = tail_expr_stmt(tree, stmts);
  if (tail_stmt == kNoNode) return none;
  NodeId tail = peel_expr(tree, tree.first_non_attr_child(tail_stmt));
  if (tail == kNoNode) return none;

  AsyncInfo info;
  info.outer_function = NodeRef{&tree, fn_item};
  info.target_statement = tail_stmt;
  if (tree.kind(tail) == NodeKind::AsyncBlockExpr) {
    info.shape = AsyncBlock{tail, false};
    return info;
  }

  Opt<PathCall> pin = path_call(tree, tail);
  if (!pin || !is_box_pin(path_to_string(tree, pin->path)) ||
      pin->args.empty())
    return none;
  NodeId future = pin->args.front();
  if (tree.kind(future) == NodeKind::AsyncBlockExpr) {
    info.shape = AsyncBlock{future, true};
    return info;
  }

  // `Box::pin(inner(...))` of an `async fn inner` declared in this body.
  Opt<PathCall> inner_call = path_call(tree, future);
  if (!inner_call) return none;
  std::string wanted = path_to_string(tree, inner_call->path);
  for (NodeId stmt : stmts) {
    NodeId inner = async_fn_of(tree, stmt);
    if (inner == kNoNode ||
        fn_name_text(tree, tree.child(inner, NodeKind::FnSig)) != wanted)
      continue;
    info.shape = NestedFunction{inner};
    info.target_statement = stmt;
    info.concrete_self_type = find_self_type(tree, inner);
    return info;
  }
  return none;
}

TokenBuffer AsyncInfo::gen_async(AsyncInfo info, InstrumentArgs&& args,
                                 std::string_view fn_name) {
  const SyntaxTree& tree = *info.outer_function.tree;
  NodeId fn_item = info.outer_function.id;
  NodeId body = tree.child(fn_item, NodeKind::Block);

  // The function is printed as written, with the recognised node replaced:
  // the async block (inside whatever call and statement hold it; its
  // attributes stay), or the nested function's statement.
  Rewrites rw;
  TokenBuffer span_statement;
  if (const auto* block = info.shape.block()) {
    relax_expectations(tree, fn_item, body, lints_hidden(*block), rw);
    NodeId sig = tree.child(fn_item, NodeKind::FnSig);
    ParamListRef params{&tree, tree.child(sig, NodeKind::ParamList)};
    InstrumentedFuture future = instrument_future(
        tree, block->block_expression, params, std::move(args), fn_name);
    const Node& block_node = tree.node(block->block_expression);
    // The body's very tail, no attributes: `return ...`, which
    // `clippy::implicit_return` does not ask for, as it does not for the
    // async block the user wrote there. The value moves out as before.
    bool bare_tail = !block->in_box_pin &&
                     tree.first_non_attr_child(info.target_statement) ==
                         block->block_expression &&
                     future.replaced_first == block_node.first;
    if (bare_tail) {
      TokenBuffer returned;
      TokenBuilder(returned).ident("return");
      returned.append(future.future);
      future.future = std::move(returned);
    }
    rw.replace_range(future.replaced_first, block_node.end, future.future);
    span_statement = std::move(future.span_statement);
  } else {
    TokenBuffer inner = instrument_nested_function(
        info, info.shape.nested(), std::move(args), fn_name);
    const Node& n = tree.node(info.target_statement);
    rw.replace_range(n.first, n.end, inner);
  }

  // The span statement goes before the body's first statement that runs:
  // after the inner attributes (`#![...]`, accepted nowhere else) and the
  // items that open the body (which run nothing, and so stay ahead of
  // every statement, as lints on item order expect).
  uint32_t at = tree.node(body).first + 1;
  for (NodeId c : tree.children(body)) {
    if (tree.kind(c) != NodeKind::Attribute &&
        tree.kind(c) != NodeKind::ItemStmt)
      break;
    at = tree.node(c).end;
  }
  const Node& fn = tree.node(fn_item);
  TokenBuffer out;
  out.reserve(fn.end - fn.first + span_statement.size(), 0);
  print_range(tree, fn.first, at, &rw, out);
  out.append(span_statement);
  print_range(tree, at, fn.end, &rw, out);
  return out;
}

}  // namespace kestrin
