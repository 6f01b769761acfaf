#include "expand/async_info.h"

#include <utility>
#include <vector>

#include "expand/gen_block.h"
#include "expand/gen_function.h"
#include "expand/path_to_string.h"
#include "lib/maybe_item_fn.h"
#include "tokens/builder.h"

namespace kestrin {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.substr(text.size() - suffix.size()) == suffix;
}

// The statements of a block, without its inner attributes.
std::vector<NodeId> statements(const SyntaxTree& tree, NodeId block) {
  std::vector<NodeId> out;
  for (NodeId c : tree.children(block))
    if (tree.kind(c) != NodeKind::Attribute) out.push_back(c);
  return out;
}

// The FnItem declared by an item statement, when it is an `async fn`.
NodeId async_fn_of(const SyntaxTree& tree, NodeId stmt) {
  if (tree.kind(stmt) != NodeKind::ItemStmt) return kNoNode;
  NodeId item = tree.child(stmt, NodeKind::FnItem);
  if (item == kNoNode) return kNoNode;
  NodeId sig = tree.child(item, NodeKind::FnSig);
  return sig != kNoNode && tree.has(sig, NodeFlags::Async) ? item : kNoNode;
}

// The last expression statement, with or without `;`; statements of other
// kinds after it are passed over.
NodeId last_expr_stmt(const SyntaxTree& tree,
                      const std::vector<NodeId>& stmts) {
  for (auto it = stmts.rbegin(); it != stmts.rend(); ++it)
    if (tree.kind(*it) == NodeKind::ExprStmt) return *it;
  return kNoNode;
}

// A call whose callee is a plain path expression: the path, and the
// argument expressions in order.
struct PathCall {
  NodeId path = kNoNode;
  std::vector<NodeId> args;
};

std::optional<PathCall> path_call(const SyntaxTree& tree, NodeId expr) {
  if (tree.kind(expr) != NodeKind::CallExpr) return std::nullopt;
  PathCall call;
  bool callee = true;
  for (NodeId c : tree.children(expr)) {
    if (tree.kind(c) == NodeKind::Attribute) continue;
    if (callee) {
      if (tree.kind(c) != NodeKind::PathExpr) return std::nullopt;
      call.path = tree.child(c, NodeKind::Path);
      callee = false;
    } else {
      call.args.push_back(c);
    }
  }
  if (call.path == kNoNode) return std::nullopt;
  return call;
}

// The type of the first `_self: T` parameter whose `T`, or whose referent
// when `T` is a reference, is a path type.
std::optional<NodeId> find_self_type(const SyntaxTree& tree, NodeId fn_item) {
  NodeId sig = tree.child(fn_item, NodeKind::FnSig);
  NodeId params = tree.child(sig, NodeKind::ParamList);
  if (params == kNoNode) return std::nullopt;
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
  return std::nullopt;
}

// The instrumented future of the `AsyncBlock` shape:
// `$attributes async move { $instrumented_body }`, inside
// `::std::boxed::Box::pin(...)` when the function pinned it.
TokenBuffer instrument_async_block(const SyntaxTree& tree, NodeId fn_item,
                                   const AsyncBlock& shape,
                                   InstrumentArgs args,
                                   std::string_view fn_name) {
  NodeId sig = tree.child(fn_item, NodeKind::FnSig);
  ParamListRef params{&tree, tree.child(sig, NodeKind::ParamList)};
  NodeId block = tree.child(shape.block_expression, NodeKind::Block);
  TokenBuffer body =
      gen_block(tree, block, params, true, std::move(args), fn_name,
                std::nullopt);

  TokenBuffer out;
  TokenBuilder b(out, kCallSite);
  if (shape.in_box_pin) {
    b.path({"std", "boxed", "Box", "pin"}).open(Delimiter::Paren);
  }
  for (NodeId c : tree.children(shape.block_expression))
    if (tree.kind(c) == NodeKind::Attribute) print_node(tree, c, nullptr, out);
  b.ident("async").ident("move").open(Delimiter::Brace).copy(body).close();
  if (shape.in_box_pin) b.close();
  return out;
}

// The nested `async fn`, instrumented as any `async fn` is, with `Self` in
// custom field values standing for its `_self` type.
TokenBuffer instrument_nested_function(const AsyncInfo& info,
                                       const NestedFunction& shape,
                                       InstrumentArgs args,
                                       std::string_view fn_name) {
  const SyntaxTree& tree = *info.outer_function.tree;
  MaybeItemFn inner = maybe_item_fn_from_item(tree, shape.inner_function);
  std::optional<NodeRef> self_type;
  if (info.concrete_self_type)
    self_type = NodeRef{&tree, *info.concrete_self_type};
  return gen_function(inner.as_ref(), std::move(args), fn_name, self_type);
}

}  // namespace

std::optional<AsyncInfo> AsyncInfo::from_fn(const SyntaxTree& tree,
                                            NodeId fn_item) {
  NodeId sig = tree.child(fn_item, NodeKind::FnSig);
  NodeId body = tree.child(fn_item, NodeKind::Block);
  if (sig == kNoNode || body == kNoNode || tree.has(sig, NodeFlags::Async))
    return std::nullopt;
  std::vector<NodeId> stmts = statements(tree, body);

  NodeId tail_stmt = last_expr_stmt(tree, stmts);
  if (tail_stmt == kNoNode) return std::nullopt;
  NodeId tail = tree.first_non_attr_child(tail_stmt);
  if (tail == kNoNode) return std::nullopt;

  AsyncInfo info;
  info.outer_function = NodeRef{&tree, fn_item};
  info.target_statement = tail_stmt;
  if (tree.kind(tail) == NodeKind::AsyncBlockExpr) {
    info.shape = AsyncBlock{tail, false};
    return info;
  }

  // `Box::pin(...)`, compared as text so that any path to it serves.
  std::optional<PathCall> pin = path_call(tree, tail);
  if (!pin || !ends_with(path_to_string(tree, pin->path), "Box::pin") ||
      pin->args.empty())
    return std::nullopt;
  NodeId future = pin->args.front();
  if (tree.kind(future) == NodeKind::AsyncBlockExpr) {
    info.shape = AsyncBlock{future, true};
    return info;
  }

  // `Box::pin(inner(...))` of an `async fn inner` declared in this body.
  std::optional<PathCall> inner_call = path_call(tree, future);
  if (!inner_call) return std::nullopt;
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
  return std::nullopt;
}

TokenBuffer AsyncInfo::gen_async(AsyncInfo info, InstrumentArgs args,
                                 std::string_view fn_name) {
  const SyntaxTree& tree = *info.outer_function.tree;
  NodeId fn_item = info.outer_function.id;
  NodeId body = tree.child(fn_item, NodeKind::Block);
  std::vector<NodeId> stmts = statements(tree, body);

  // The first statement written like the target is the one replaced.
  size_t target = 0;
  while (target + 1 < stmts.size() &&
         !nodes_equal(tree, stmts[target], tree, info.target_statement))
    ++target;

  TokenBuffer replacement;
  if (const auto* block = std::get_if<AsyncBlock>(&info.shape)) {
    replacement =
        instrument_async_block(tree, fn_item, *block, std::move(args), fn_name);
  } else {
    replacement = instrument_nested_function(
        info, std::get<NestedFunction>(info.shape), std::move(args), fn_name);
  }

  // $attributes $visibility $signature { $inner $statements }. The body's
  // inner attributes (`#![...]`) stay at the top of the body: the compiler
  // accepts them nowhere before the signature.
  TokenBuffer out;
  for (NodeId c : tree.children(fn_item))
    if (tree.kind(c) == NodeKind::Attribute) print_node(tree, c, nullptr, out);
  NodeId vis = tree.child(fn_item, NodeKind::Visibility);
  if (vis != kNoNode) print_node(tree, vis, nullptr, out);
  print_node(tree, tree.child(fn_item, NodeKind::FnSig), nullptr, out);
  TokenBuilder b(out, kCallSite);
  b.open(Delimiter::Brace);
  for (NodeId c : tree.children(body))
    if (tree.kind(c) == NodeKind::Attribute) print_node(tree, c, nullptr, out);
  for (size_t i = 0; i < stmts.size(); ++i) {
    if (i == target) b.copy(replacement);
    else print_node(tree, stmts[i], nullptr, out);
  }
  b.close();
  return out;
}

}  // namespace kestrin
