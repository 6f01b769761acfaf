#include "expand/instrumented_future.h"

#include <utility>

#include "expand/events.h"
#include "tokens/builder.h"

namespace kestrin {
namespace {

// The parts of an async block as written: its attributes, whether it
// moves, and its block with any invisible groups around it (a `$b:block`
// fragment), so that the block is copied with its grouping.
struct AsyncBlockParts {
  uint32_t attrs_end = 0;  // tokens [node.first, attrs_end) are attributes
  bool moves = false;
  uint32_t block_begin = 0;  // tokens [block_begin, node.end)
  SpanId block_span;         // the braces of the block
};

AsyncBlockParts parts_of(const SyntaxTree& tree, NodeId async_block) {
  const TokenBuffer& toks = tree.tokens();
  const Node& n = tree.node(async_block);
  AsyncBlockParts p;
  p.attrs_end = n.first;
  NodeId block = kNoNode;
  for (NodeId c : tree.children(async_block)) {
    if (tree.kind(c) == NodeKind::Attribute) p.attrs_end = tree.node(c).end;
    if (tree.kind(c) == NodeKind::Block) block = c;
  }
  p.moves = tree.has(async_block, NodeFlags::Move);
  // `async`, then `move` when flagged; what follows is the block.
  p.block_begin = p.attrs_end + (p.moves ? 2 : 1);
  if (block != kNoNode) {
    const Token& open = toks[tree.node(block).first];
    p.block_span = open.kind == TokenKind::Open ? open.group_span : open.span;
    if (p.block_begin > tree.node(block).first)
      p.block_begin = tree.node(block).first;
  }
  return p;
}

// `<Variant>(<value>) => { $event; }`, the variant at the block's span so
// that a body of the wrong type is reported there.
void emit_arm(std::string_view variant, std::string_view value,
              const TokenBuffer& event, SpanId block_span, TokenBuilder& b) {
  TokenBuilder at(b.buffer(), block_span);
  emit_variant_path(variant, at);
  b.open(Delimiter::Paren, block_span);
  b.ident(value);
  b.close(block_span).op("=>").open(Delimiter::Brace).copy(event).op(";");
  b.close();
}

// let __kestrin_attr_span = $span;
// The span expression checks the level itself: disabled, it evaluates no
// field value and records no follows-from link.
void emit_span_statement(InstrumentArgs& args, ParamListRef params,
                         std::string_view fn_name, TokenBuffer& out) {
  TokenBuilder b(out, kCallSite);
  // The unrecognised arguments' warnings, as in every instrumented body.
  if (!args.deferred_warnings.empty()) args.warnings(b);
  b.ident("let").ident("__kestrin_attr_span").op("=");
  emit_span_expr(args, params, fn_name, none, false, b);
  b.op(";");
}

// The block with its events: `async $move { <events around
// async $move $block.await> }`. The inner block keeps a `return` in the
// body from passing the events by; the awaited value is the block's value
// as it is, never rebuilt, so its type is inferred as before.
void emit_block_with_events(const SyntaxTree& tree, NodeId async_block,
                            const ResultEvents& ev, TokenBuilder& b) {
  const TokenBuffer& toks = tree.tokens();
  const Node& n = tree.node(async_block);
  AsyncBlockParts p = parts_of(tree, async_block);
  b.ident("async");
  if (p.moves) b.ident("move");
  b.open(Delimiter::Brace);
  std::string_view value = ev.err ? "__kestrin_result" : kResultLocal;
  // The locals are bound at the call site, where the events read them, so
  // the two meet whatever macro context the block comes from.
  // The block itself keeps the span of its `async`: lints check it as the
  // user's block (a final `return` in it draws `clippy::needless_return`).
  SpanId at = toks.is_ident(p.attrs_end, "async") ? toks[p.attrs_end].span
                                                  : kCallSite;
  b.ident("let").ident(value).op("=").ident("async", at);
  if (p.moves) b.ident("move", at);
  b.copy(toks, p.block_begin, n.end).op(".").ident("await").op(";");
  if (!ev.err) {
    b.copy(*ev.ret).op(";").ident(kResultLocal);
  } else {
    // `if let Err(e) = &v { $err; }`, or a match on `&v` with both arms.
    if (ev.ret) {
      b.ident("match").op("&").ident(value).open(Delimiter::Brace);
      emit_arm("Ok", kResultLocal, *ev.ret, p.block_span, b);
      emit_arm("Err", kErrorLocal, *ev.err, p.block_span, b);
      b.close();
    } else {
      b.ident("if").ident("let");
      TokenBuilder at(b.buffer(), p.block_span);
      emit_variant_path("Err", at);
      b.open(Delimiter::Paren, p.block_span);
      b.ident(kErrorLocal).close(p.block_span);
      b.op("=").op("&").ident(value);
      b.open(Delimiter::Brace).copy(*ev.err).op(";").close();
    }
    b.ident(value);
  }
  b.close();
}

}  // namespace

InstrumentedFuture instrument_future(const SyntaxTree& tree,
                                     NodeId async_block, ParamListRef params,
                                     InstrumentArgs&& args,
                                     std::string_view fn_name) {
  InstrumentedFuture out;
  emit_span_statement(args, params, fn_name, out.span_statement);
  ResultEvents ev = build_result_events(args, args.level());

  // ::kestrin::Instrument::instrument($block, __kestrin_attr_span), the
  // call from the block's `async` to its closing brace: the value the
  // function returns is reported where the block stands ("returning this
  // value requires that ..."), as it is without the attribute.
  AsyncBlockParts parts = parts_of(tree, async_block);
  const TokenBuffer& toks = tree.tokens();
  SpanId start = toks.is_ident(parts.attrs_end, "async")
                     ? call_site_at(toks[parts.attrs_end].span)
                     : kCallSite;
  SpanId whole = call_site_at(parts.block_span);
  TokenBuilder b(out.future, kCallSite);
  TokenBuilder(out.future, start).path({"kestrin", "Instrument", "instrument"});
  b.open(Delimiter::Paren, whole);
  out.replaced_first = parts.attrs_end;
  if (!ev.ret && !ev.err) {
    print_range(tree, out.replaced_first, tree.node(async_block).end, nullptr,
                out.future);
  } else {
    emit_block_with_events(tree, async_block, ev, b);
  }
  b.op(",").ident("__kestrin_attr_span").close(whole);
  return out;
}

}  // namespace kestrin
