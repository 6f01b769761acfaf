#include "expand/gen_block.h"

#include <utility>

#include "expand/body_scan.h"
#include "expand/events.h"

namespace kestrin {
namespace {

// A body given as a buffer of its own.
class BufferBody final : public BlockBody {
 public:
  explicit BufferBody(const TokenBuffer& body) : body_(body) {}
  uint32_t token_hint() const override { return body_.size(); }
  size_t text_hint() const override { return body_.text_bytes(); }
  void write(TokenBuffer& out) const override { out.append(body_); }
  bool may_leave_early() const override {
    return kestrin::may_leave_early(body_, 0, body_.size(), false);
  }

 private:
  const TokenBuffer& body_;
};

// A parsed block of a tree, printed where it goes.
class NodeBody final : public BlockBody {
 public:
  NodeBody(const SyntaxTree& tree, NodeId block) : tree_(tree), block_(block) {}
  uint32_t token_hint() const override {
    const Node& n = tree_.node(block_);
    return n.end - n.first;
  }
  // Identifiers and literals average a few bytes per token.
  size_t text_hint() const override { return 8 * size_t{token_hint()}; }
  void write(TokenBuffer& out) const override {
    print_node(tree_, block_, nullptr, out);
  }
  bool may_leave_early() const override {
    const Node& n = tree_.node(block_);
    return kestrin::may_leave_early(tree_.tokens(), n.first, n.end, false);
  }

 private:
  const SyntaxTree& tree_;
  NodeId block_;
};

// Tokens and text of the wrapper around the body beyond the span
// expression and the events. An estimate at about the largest form's size:
// the output is then allocated once; a larger one only grows it once more.
constexpr uint32_t kWrapperTokens = 96;
constexpr size_t kWrapperText = 768;

// `let __kestrin_attr_span = $span;`
void emit_span_let(const TokenBuffer& span_expr, TokenBuilder& b) {
  b.ident("let").ident("__kestrin_attr_span").op("=").copy(span_expr);
  b.op(";");
}

// `: $type`, when the type is written at all.
void emit_annotation(const ReturnType& ret, TokenBuilder& b) {
  if (ret.erased) b.op(":").copy(*ret.erased);
}

// The events for the value in `x`, then `x`:
//   ret:  $ret; x
//   err:  if let Err(e) = &x { $err; } x
//   both: match &x { Ok(x) => $ret, Err(e) => $err, } x
// The result is inspected by reference and handed on as it is.
void emit_events_and_value(const ResultEvents& ev, TokenBuilder& b) {
  if (!ev.err) {
    b.copy(*ev.ret).op(";");
  } else if (!ev.ret) {
    b.ident("if").ident("let").ident("Err").open(Delimiter::Paren);
    b.ident("e").close().op("=").op("&").ident("x");
    b.open(Delimiter::Brace).copy(*ev.err).op(";").close();
  } else {
    b.ident("match").op("&").ident("x").open(Delimiter::Brace);
    b.ident("Ok").open(Delimiter::Paren).ident("x").close().op("=>");
    b.copy(*ev.ret).op(",");
    b.ident("Err").open(Delimiter::Paren).ident("e").close().op("=>");
    b.copy(*ev.err).op(",");
    b.close();
  }
  b.ident("x");
}

// `'__kestrin_body:`, the label of a body whose `return`s became breaks.
void emit_label(TokenBuilder& b) {
  b.joint('\'', kCallSite).ident("__kestrin_body").op(":");
}

// let __kestrin_attr_guard = $entered_span;
// then the body, or with events:
//   let x: $ret = $body;                          (the body cannot return)
//   let x: $ret = '__kestrin_body: $body;         (`return` is `break`)
//   let x = ::kestrin::__private::call(move || -> $ret $body);
//   <events> x
// A `return` of the body itself becomes a `break` out of the labelled
// block; otherwise (a `?`, a `return` in a closure or a macro call) the
// closure, called once, makes it end only the body, so that its value
// still reaches the events. The annotation gives the body the function's
// return type as its expected type.
void emit_sync_form(const TokenBuffer& span_expr, const ResultEvents& ev,
                    const BlockBody& body, TokenBuilder& out) {
  TokenBuilder b(out.buffer(), kCallSite);
  b.ident("let").ident("__kestrin_attr_guard").op("=").copy(span_expr);
  b.op(";");
  ReturnType ret = body.return_type();
  // A function that never returns has no result to record.
  if (!ev.any() || ret.never) {
    body.write(b.buffer());
    return;
  }
  b.ident("let").ident("x");
  if (!body.may_leave_early()) {
    emit_annotation(ret, b);
    b.op("=");
    body.write(b.buffer());
  } else if (body.returns_rewritable()) {
    emit_annotation(ret, b);
    b.op("=");
    emit_label(b);
    body.write_breaking(b.buffer());
  } else {
    b.op("=").path({"kestrin", "__private", "call"}).open(Delimiter::Paren);
    b.ident("move").op("||");
    if (ret.erased) b.op("->").copy(*ret.erased);
    body.write(b.buffer());
    b.close();
  }
  b.op(";");
  emit_events_and_value(ev, b);
}

// `if false { return ::kestrin::__private::unreachable::<$ret>(); }`: the
// async block's output is typed by its first `return`, so the body's
// returns and value check against the declared type (with its coercions).
void emit_output_guard(const ReturnType& ret, TokenBuilder& b) {
  if (ret.never) {
    // `!` is no type argument on stable Rust.
    b.op("#").open(Delimiter::Bracket).ident("allow").open(Delimiter::Paren);
    b.ident("unreachable_code").close().close();
    b.ident("if").ident("false").open(Delimiter::Brace).ident("return");
    b.ident("loop").open(Delimiter::Brace).close().op(";").close();
    return;
  }
  if (!ret.erased) return;
  b.ident("if").ident("false").open(Delimiter::Brace).ident("return");
  b.path({"kestrin", "__private", "unreachable"}).op("::<");
  b.copy(*ret.erased).op(">").open(Delimiter::Paren).close().op(";");
  b.close();
}

// `async move { $guard $body }`
void emit_async_block(const BlockBody& body, TokenBuilder& b) {
  b.ident("async").ident("move").open(Delimiter::Brace);
  emit_output_guard(body.return_type(), b);
  body.write(b.buffer());
  b.close();
}

// let __kestrin_attr_span = $span;
// ::kestrin::Instrument::instrument($future, __kestrin_attr_span).await
// where $future is the body's async block, or with events
//   async move { let x: $ret = $body; <events> x }      (cannot return)
//   async move { let x: $ret = '__kestrin_body: $body; <events> x }
//   async move { let x = <async block>.await; <events> x }
// A disabled span entered on each poll does nothing.
void emit_async_form(const TokenBuffer& span_expr, const ResultEvents& ev,
                     const BlockBody& body, TokenBuilder& out) {
  TokenBuilder b(out.buffer(), kCallSite);
  emit_span_let(span_expr, b);
  b.path({"kestrin", "Instrument", "instrument"}).open(Delimiter::Paren);
  if (!ev.any() || body.return_type().never) {
    emit_async_block(body, b);
  } else {
    b.ident("async").ident("move").open(Delimiter::Brace);
    b.ident("let").ident("x");
    if (!body.may_leave_early()) {
      emit_annotation(body.return_type(), b);
      b.op("=");
      body.write(b.buffer());
    } else if (body.returns_rewritable()) {
      emit_annotation(body.return_type(), b);
      b.op("=");
      emit_label(b);
      body.write_breaking(b.buffer());
    } else {
      b.op("=");
      emit_async_block(body, b);
      b.op(".").ident("await");
    }
    b.op(";");
    emit_events_and_value(ev, b);
    b.close();
  }
  b.op(",").ident("__kestrin_attr_span").close().op(".").ident("await");
}

}  // namespace

void gen_block_into(const BlockBody& body, ParamListRef params,
                    bool async_flag, InstrumentArgs args,
                    std::string_view fn_name,
                    std::optional<NodeRef> self_type, TokenBuffer& out) {
  Level level = args.level();
  TokenBuffer span_expr;
  {
    TokenBuilder b(span_expr);
    emit_span_expr(args, params, fn_name, self_type, !async_flag, b);
  }
  ResultEvents ev = build_result_events(args, level);
  uint32_t tokens = body.token_hint() + span_expr.size() + kWrapperTokens;
  size_t text = body.text_hint() + span_expr.text_bytes() + kWrapperText;
  for (const std::optional<TokenBuffer>* e : {&ev.ret, &ev.err}) {
    if (!*e) continue;
    tokens += (*e)->size();
    text += (*e)->text_bytes();
  }
  out.reserve(out.size() + tokens, out.text_bytes() + text);
  TokenBuilder b(out);
  if (async_flag) {
    emit_async_form(span_expr, ev, body, b);
  } else {
    emit_sync_form(span_expr, ev, body, b);
  }
}

TokenBuffer gen_block(const TokenBuffer& body, ParamListRef params,
                      bool async_flag, InstrumentArgs args,
                      std::string_view fn_name,
                      std::optional<NodeRef> self_type) {
  TokenBuffer out;
  gen_block_into(BufferBody(body), params, async_flag, std::move(args),
                 fn_name, self_type, out);
  return out;
}

TokenBuffer gen_block(const SyntaxTree& tree, NodeId block,
                      ParamListRef params, bool async_flag,
                      InstrumentArgs args, std::string_view fn_name,
                      std::optional<NodeRef> self_type) {
  TokenBuffer out;
  gen_block_into(NodeBody(tree, block), params, async_flag, std::move(args),
                 fn_name, self_type, out);
  return out;
}

}  // namespace kestrin
