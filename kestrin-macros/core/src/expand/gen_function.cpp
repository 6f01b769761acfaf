#include "expand/gen_function.h"

#include <utility>

#include "expand/gen_block.h"
#include "expand/impl_trait_eraser.h"

namespace kestrin {
namespace {

constexpr std::string_view kFakeReturnLints[] = {
    "unknown_lints",
    "unreachable_code",
    "clippy::diverging_sub_expression",
    "clippy::empty_loop",
    "clippy::let_unit_value",
    "clippy::let_with_type_underscore",
    "clippy::needless_return",
    "clippy::unreachable",
};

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

void emit_lint_path(std::string_view lint, TokenBuilder& b) {
  size_t colons = lint.find("::");
  if (colons == std::string_view::npos) {
    b.ident(lint);
    return;
  }
  b.ident(lint.substr(0, colons)).op("::").ident(lint.substr(colons + 2));
}

}  // namespace

void emit_fake_return(const SyntaxTree& tree, NodeId signature,
                      TokenBuffer& out) {
  NodeId ret = declared_return_type(tree, signature);
  NodeId name = tree.child(signature, NodeKind::Name);
  SpanId s = ret != kNoNode ? tree.first_span(ret)
             : name != kNoNode ? tree.first_span(name)
                               : kCallSite;
  TokenBuilder b(out, s);
  b.op("#").open(Delimiter::Bracket).ident("allow").open(Delimiter::Paren);
  bool first = true;
  for (std::string_view lint : kFakeReturnLints) {
    if (!first) b.op(",");
    first = false;
    emit_lint_path(lint, b);
  }
  b.close().close();
  b.ident("if").ident("false").open(Delimiter::Brace);
  if (ret != kNoNode && is_never(tree, ret)) {
    // The never type may not be written in a `let` on stable Rust, and an
    // unannotated binding would fall back to `()`: return the diverging
    // value itself.
    b.ident("return").ident("loop").open(Delimiter::Brace).close().op(";");
    b.close();
    return;
  }
  b.ident("let").ident("__kestrin_attr_fake_return").op(":");
  if (ret != kNoNode) {
    b.copy(erase_impl_trait(tree, ret));
  } else {
    b.open(Delimiter::Paren, kCallSite).close(kCallSite);
  }
  b.op("=").ident("loop").open(Delimiter::Brace).close().op(";");
  b.ident("return").ident("__kestrin_attr_fake_return").op(";");
  b.close();
}

namespace {

// `{ $fake_return { $body } }`, written into the output by `gen_block_into`.
class GuardedBody final : public BlockBody {
 public:
  explicit GuardedBody(const MaybeItemFnView& fn) : fn_(fn) {}
  SpanId span() const override { return kCallSite; }
  uint32_t token_hint() const override {
    uint32_t n = kFakeReturnTokens;
    for (const TokenRange& r : fn_.body) n += r.end - r.begin;
    return n;
  }
  size_t text_hint() const override {
    // The item's average text per token, a little over.
    const TokenBuffer& item = fn_.tree.tokens();
    size_t per_token = item.empty() ? 0 : item.text_bytes() / item.size() + 1;
    return per_token * token_hint() + kFakeReturnText;
  }
  void write(TokenBuffer& out) const override {
    TokenBuilder b(out, kCallSite);
    b.open(Delimiter::Brace);
    emit_fake_return(fn_.tree, fn_.signature, out);
    b.open(Delimiter::Brace);
    for (const TokenRange& r : fn_.body) b.copy(fn_.tree.tokens(), r.begin, r.end);
    b.close();
    b.close();
  }

 private:
  // The fake return with its lint list, the return type aside.
  static constexpr uint32_t kFakeReturnTokens = 64;
  static constexpr size_t kFakeReturnText = 256;
  const MaybeItemFnView& fn_;
};

}  // namespace

TokenBuffer gen_function(const MaybeItemFnView& fn, InstrumentArgs args,
                         std::string_view fn_name,
                         std::optional<NodeRef> self_type) {
  const SyntaxTree& tree = fn.tree;
  // The head is small; gen_block_into reserves the rest at once, when it
  // knows the sizes of its parts.
  TokenBuffer out;
  for (NodeId attr : fn.outer_attributes) print_node(tree, attr, nullptr, out);
  if (fn.visibility != kNoNode) print_node(tree, fn.visibility, nullptr, out);
  // Qualifiers, `fn`, name, generics, parameters, return type and where
  // clause, all as written.
  print_node(tree, fn.signature, nullptr, out);
  TokenBuilder b(out);
  b.open(Delimiter::Brace, fn.brace_span);
  for (NodeId attr : fn.inner_attributes) print_node(tree, attr, nullptr, out);
  args.warnings(b);

  bool async_flag = tree.has(fn.signature, NodeFlags::Async);
  ParamListRef params{&tree, tree.child(fn.signature, NodeKind::ParamList)};
  gen_block_into(GuardedBody(fn), params, async_flag, std::move(args),
                 fn_name, self_type, out);
  b.close(fn.brace_span);
  return out;
}

}  // namespace kestrin
