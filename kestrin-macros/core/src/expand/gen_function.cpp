#include "expand/gen_function.h"

#include <utility>

#include "base/opt.h"
#include "base/vec.h"
#include "expand/body_scan.h"
#include "expand/gen_block.h"
#include "expand/hidden_lints.h"
#include "expand/impl_trait_eraser.h"
#include "expand/return_rewrite.h"

namespace kestrin {
namespace {

NodeId declared_return_type(const SyntaxTree& tree, NodeId signature) {
  NodeId ret = tree.child(signature, NodeKind::ReturnType);
  if (ret == kNoNode) return kNoNode;
  for (NodeId c : tree.children(ret))
    if (is_type_kind(tree.kind(c))) return c;
  return kNoNode;
}

// `!`, possibly in parentheses or an invisible group.
bool is_never(const SyntaxTree& tree, NodeId type) {
  while (tree.kind(type) == NodeKind::ParenType ||
         tree.kind(type) == NodeKind::GroupType) {
    NodeId inner = tree.first_non_attr_child(type);
    if (inner == kNoNode) return false;
    type = inner;
  }
  return tree.kind(type) == NodeKind::NeverType;
}

// Whether `node` ends in a `return` where `clippy::needless_return` looks
// for one: the statement or value itself, the branches of an `if` or a
// `match`, the last statement of a block.
bool returns_at_end(const SyntaxTree& tree, NodeId node) {
  switch (tree.kind(node)) {
    case NodeKind::ReturnExpr:
      return true;
    case NodeKind::ExprStmt: {
      NodeId inner = tree.first_non_attr_child(node);
      return inner != kNoNode && returns_at_end(tree, inner);
    }
    case NodeKind::BlockExpr:
    case NodeKind::UnsafeBlockExpr: {
      NodeId inner = tree.child(node, NodeKind::Block);
      return inner != kNoNode && returns_at_end(tree, inner);
    }
    case NodeKind::Block: {
      NodeId last = kNoNode;
      for (NodeId c : tree.children(node))
        if (tree.kind(c) != NodeKind::Attribute) last = c;
      return last != kNoNode && returns_at_end(tree, last);
    }
    case NodeKind::IfExpr:
      for (NodeId c : tree.children(node)) {
        NodeKind k = tree.kind(c);
        if ((k == NodeKind::Block || k == NodeKind::IfExpr) && returns_at_end(tree, c))
          return true;
      }
      return false;
    case NodeKind::MatchExpr:
      for (NodeId arm : tree.children(node)) {
        if (tree.kind(arm) != NodeKind::MatchArm) continue;
        NodeId body = kNoNode;
        for (NodeId c : tree.children(arm)) body = c;
        if (body != kNoNode && returns_at_end(tree, body)) return true;
      }
      return false;
    default:
      return false;
  }
}

// The function's body as one block `{ $body }`, with what the wrapping
// needs to know of it and of the declared return type.
class FnBody final : public BlockBody {
 public:
  explicit FnBody(const MaybeItemFnView& fn)
      : fn_(fn), nested_(nested_scopes(fn.tree, fn.block)) {
    NodeId ret = declared_return_type(fn.tree, fn.signature);
    unit_ = ret == kNoNode;
    if (unit_) return;
    never_ = is_never(fn.tree, ret);
    if (never_) return;
    erased_ = erase_impl_trait(fn.tree, ret,
                               fn.tree.child(fn.signature, NodeKind::Generics));
    // A type erased whole says nothing: it is not written.
    whole_erased_ = erased_.size() == 1 && erased_[0].kind == TokenKind::Ident &&
                    erased_.text(0) == "_";
  }
  uint32_t token_hint() const override {
    uint32_t n = 2;
    for (const TokenRange& r : fn_.body) n += r.end - r.begin;
    return n;
  }
  size_t text_hint() const override {
    // The item's average text per token, a little over.
    const TokenBuffer& item = fn_.tree.tokens();
    size_t per_token = item.empty() ? 0 : item.text_bytes() / item.size() + 1;
    return per_token * token_hint();
  }
  void write(TokenBuffer& out) const override {
    if (Opt<uint32_t> open = whole_block()) {
      // The user's block itself, braces and all: it goes back to the
      // compiler as the group it gave.
      const TokenBuffer& tokens = fn_.tree.tokens();
      out.append_range(tokens, *open, tokens[*open].match + 1);
      return;
    }
    TokenBuilder b(out, fn_.brace_span);
    b.open(Delimiter::Brace);
    write_contents(out);
    b.close();
  }
  void write_contents(TokenBuffer& out) const override {
    TokenBuilder b(out);
    for (const TokenRange& r : fn_.body) b.copy(fn_.tree.tokens(), r.begin, r.end);
  }
  SpanId block_span() const override { return fn_.brace_span; }
  bool mentions(std::string_view name) const override {
    const TokenBuffer& tokens = fn_.tree.tokens();
    for (const TokenRange& r : fn_.body)
      for (uint32_t i = r.begin; i < r.end; ++i)
        if (tokens[i].kind == TokenKind::Ident && tokens.text(tokens[i]) == name)
          return true;
    return false;
  }
  SpanId async_span() const override {
    const TokenBuffer& tokens = fn_.tree.tokens();
    const Node& sig = fn_.tree.node(fn_.signature);
    for (uint32_t i = sig.first; i < sig.end; ++i)
      if (tokens.is_ident(i, "async")) return tokens[i].span;
    return kCallSite;
  }
  // On an `async fn`, `#[track_caller]` does nothing: no location to keep.
  Opt<SpanId> track_caller() const override {
    if (fn_.tree.has(fn_.signature, NodeFlags::Async)) return none;
    const TokenBuffer& tokens = fn_.tree.tokens();
    for (NodeId attr : fn_.outer_attributes) {
      const Node& n = fn_.tree.node(attr);
      // `#` `[` `track_caller` `]`
      if (n.first + 3 < n.end && tokens.is_ident(n.first + 2, "track_caller") &&
          n.first + 4 == n.end)
        return tokens[n.first + 2].span;
    }
    return none;
  }
  // In a `#[track_caller]` function the standard library's plain macros are
  // trusted by their bare names: the closure that a macro able to return
  // needs would report its own location. A crate macro that shadows one of
  // those names and returns skips the result events there.
  bool trusts_bare_std() const { return track_caller().has_value(); }
  // The Open of the body's braces when the body is all that is between
  // them (no inner attributes moved out of it), else nothing.
  Opt<uint32_t> whole_block() const {
    if (fn_.body.size() != 1 || fn_.body[0].begin == 0) return none;
    const TokenBuffer& tokens = fn_.tree.tokens();
    uint32_t open = fn_.body[0].begin - 1;
    const Token& t = tokens[open];
    if (t.kind != TokenKind::Open || t.delim != Delimiter::Brace ||
        t.match != fn_.body[0].end)
      return none;
    return open;
  }
  // A `return`, `?` or macro call inside a closure, async block or item
  // of the parsed body ends that, not the body.
  bool may_leave_early() const override {
    ExitScan scan =
        own_exits(fn_.tree.tokens(), fn_.body, nested_, trusts_bare_std());
    return scan.returns > 0 || scan.other;
  }
  bool tail_without_return() const override {
    NodeId tail = tail_node();
    if (tail == kNoNode) return false;
    const Node& n = fn_.tree.node(tail);
    for (uint32_t i = n.first; i < n.end; ++i)
      if (fn_.tree.tokens().is_ident(i, "return")) return false;
    return true;
  }
  SpanId tail_span() const override {
    NodeId tail = tail_node();
    if (tail == kNoNode) return kCallSite;
    return fn_.tree.tokens()[fn_.tree.node(tail).first].span;
  }
  bool ends_in_return() const override {
    NodeId last = last_statement();
    return last != kNoNode && returns_at_end(fn_.tree, last);
  }
  NodeId last_statement() const {
    const SyntaxTree& tree = fn_.tree;
    if (fn_.block == kNoNode) return kNoNode;
    NodeId last = kNoNode;
    for (NodeId c : tree.children(fn_.block))
      if (tree.kind(c) != NodeKind::Attribute) last = c;
    return last;
  }
  // The statement that ends the block without a `;`: its value.
  NodeId tail_node() const {
    const SyntaxTree& tree = fn_.tree;
    NodeId last = last_statement();
    if (last == kNoNode || tree.has(last, NodeFlags::Semi)) return kNoNode;
    NodeKind kind = tree.kind(last);
    if (kind != NodeKind::ExprStmt && kind != NodeKind::MacroStmt) return kNoNode;
    const Node& n = tree.node(last);
    return n.first < n.end ? last : kNoNode;
  }
  bool stub() const override {
    if (fn_.body.empty()) return false;
    const TokenBuffer& tokens = fn_.tree.tokens();
    const TokenRange& last = fn_.body.back();
    uint32_t end = last.end;
    if (end > last.begin && tokens.is_punct(end - 1, ';')) --end;
    if (end < last.begin + 3 || tokens[end - 1].kind != TokenKind::Close)
      return false;
    uint32_t open = tokens[end - 1].match;
    if (open < last.begin + 2 || !tokens.is_punct(open - 1, '!')) return false;
    uint32_t name = open - 2;
    if (!tokens.is_ident(name, "todo") && !tokens.is_ident(name, "unimplemented"))
      return false;
    if (name > last.begin && tokens.is_punct(name - 1, ':')) return false;
    return !may_leave_early();
  }
  bool may_await() const {
    for (const TokenRange& r : fn_.body)
      if (kestrin::may_await(fn_.tree.tokens(), r.begin, r.end)) return true;
    return false;
  }
  bool returns_rewritable() const override {
    return kestrin::returns_rewritable(fn_.tree, fn_.block, fn_.body, nested_,
                                       trusts_bare_std());
  }
  // `return` keeps its span as `break`; the label carries the body's span,
  // as the label of the block does. The `return`s of nested closures, async
  // blocks and items stay theirs.
  void write_breaking(TokenBuffer& out) const override {
    TokenBuilder b(out, fn_.brace_span);
    const TokenBuffer& tokens = fn_.tree.tokens();
    b.open(Delimiter::Brace);
    size_t hole = 0;
    for (const TokenRange& r : fn_.body) {
      uint32_t from = r.begin;
      for (uint32_t i = r.begin; i < r.end; ++i) {
        while (hole < nested_.size() && nested_[hole].end <= i) ++hole;
        if (hole < nested_.size() && nested_[hole].begin <= i) {
          i = nested_[hole].end - 1;
          continue;
        }
        if (!tokens.is_ident(i, "return")) continue;
        b.copy(tokens, from, i);
        b.ident("break", tokens[i].span).joint('\'', fn_.brace_span);
        b.ident("__kestrin_body");
        from = i + 1;
      }
      b.copy(tokens, from, r.end);
    }
    b.close();
  }
  ReturnType return_type() const override {
    ReturnType r;
    r.never = never_;
    r.unit = unit_;
    if (!never_ && !erased_.empty() && !whole_erased_) r.erased = &erased_;
    return r;
  }

 private:
  const MaybeItemFnView& fn_;
  Vec<TokenRange> nested_;  // of the parsed body, in order
  TokenBuffer erased_;
  bool never_ = false;
  bool unit_ = false;
  bool whole_erased_ = false;
};

}  // namespace

TokenBuffer gen_function(const MaybeItemFnView& fn, InstrumentArgs&& args,
                         std::string_view fn_name,
                         Opt<NodeRef> self_type) {
  const SyntaxTree& tree = fn.tree;
  // The head is small; gen_block_into reserves the rest at once, when it
  // knows the sizes of its parts.
  TokenBuffer out;
  // An `async fn` that never suspends runs its body in one poll: the span
  // is entered around it as in a plain function, and no future of the
  // wrapping's own is awaited in it (lints of the body, such as an
  // `async` that is not needed, see it as written).
  FnBody body(fn);
  bool async_flag = tree.has(fn.signature, NodeFlags::Async) && body.may_await();
  // The lints the wrapping hides, worked out only for an `expect` to relax.
  HiddenLints hidden;
  bool expects = false;
  for (const Vec<NodeId>* attrs :
       {&fn.outer_attributes, &fn.inner_attributes})
    for (NodeId attr : *attrs) expects = expects || is_expect_attribute(tree, attr);
  if (expects) hidden = hidden_lints(body, async_flag, args);
  for (NodeId attr : fn.outer_attributes) print_attribute(tree, attr, hidden, out);
  if (fn.visibility != kNoNode) print_node(tree, fn.visibility, nullptr, out);
  // Qualifiers, `fn`, name, generics, parameters, return type and where
  // clause, all as written.
  print_node(tree, fn.signature, nullptr, out);
  TokenBuilder b(out);
  b.open(Delimiter::Brace, fn.brace_span);
  for (NodeId attr : fn.inner_attributes) print_attribute(tree, attr, hidden, out);
  args.warnings(b);

  ParamListRef params{&tree, tree.child(fn.signature, NodeKind::ParamList)};
  gen_block_into(body, params, async_flag, std::move(args), fn_name,
                 self_type, out);
  b.close(fn.brace_span);
  return out;
}

}  // namespace kestrin
