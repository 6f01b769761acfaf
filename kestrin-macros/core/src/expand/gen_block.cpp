#include "expand/gen_block.h"

#include <utility>

#include "expand/events.h"

namespace kestrin {
namespace {

// Everything the body forms interpolate, built before the body is wrapped.
struct SpanParts {
  Level level;
  TokenBuffer span_expr;
  TokenBuffer follows_from;
};

// A body given as a buffer of its own: its span is that of its first token
// tree (the call site for an empty body).
class BufferBody final : public BlockBody {
 public:
  explicit BufferBody(const TokenBuffer& body) : body_(body) {}
  SpanId span() const override {
    if (body_.empty()) return kCallSite;
    const Token& t = body_[0];
    return t.kind == TokenKind::Open ? t.group_span : t.span;
  }
  uint32_t token_hint() const override { return body_.size(); }
  size_t text_hint() const override { return body_.text_bytes(); }
  void write(TokenBuffer& out) const override { out.append(body_); }

 private:
  const TokenBuffer& body_;
};

// A parsed block of a tree, printed where it goes.
class NodeBody final : public BlockBody {
 public:
  NodeBody(const SyntaxTree& tree, NodeId block) : tree_(tree), block_(block) {}
  SpanId span() const override {
    const Node& n = tree_.node(block_);
    if (n.first >= n.end) return kCallSite;
    const Token& t = tree_.tokens()[n.first];
    return t.kind == TokenKind::Open ? t.group_span : t.span;
  }
  uint32_t token_hint() const override {
    const Node& n = tree_.node(block_);
    return n.end - n.first;
  }
  // Identifiers and literals average a few bytes per token.
  size_t text_hint() const override { return 8 * size_t{token_hint()}; }
  void write(TokenBuffer& out) const override {
    print_node(tree_, block_, nullptr, out);
  }

 private:
  const SyntaxTree& tree_;
  NodeId block_;
};

// Tokens and text of the wrapper around the body beyond the span
// expression and the events: lint attributes, the prologue, the async
// form. An estimate at about the largest form's size: the output is then
// allocated once; a larger one only grows it once more.
constexpr uint32_t kWrapperTokens = 128;
constexpr size_t kWrapperText = 1024;

// `#[allow(<path>)]` or `#[warn(<path>)]` with a two-segment lint path.
void lint_attr(std::string_view level, std::string_view tool,
               std::string_view lint, TokenBuilder& b) {
  b.op("#").open(Delimiter::Bracket).ident(level).open(Delimiter::Paren);
  b.ident(tool).op("::").ident(lint);
  b.close().close();
}

// let __kestrin_attr_span; let __kestrin_attr_guard;
// if ::kestrin::level_enabled!($level)
//     || ::kestrin::if_log_enabled!($level, { true } else { false }) {
//   __kestrin_attr_span = $span; $follows
//   __kestrin_attr_guard = __kestrin_attr_span.enter();
// }
void emit_sync_prologue(const InstrumentArgs& args, const SpanParts& parts,
                        TokenBuilder& out) {
  TokenBuilder b(out.buffer(), kCallSite);
  b.ident("let").ident("__kestrin_attr_span").op(";");
  b.ident("let").ident("__kestrin_attr_guard").op(";");
  b.ident("if").path({"kestrin", "level_enabled"}).op("!");
  b.open(Delimiter::Paren);
  parts.level.emit(args, b);
  b.close().op("||").path({"kestrin", "if_log_enabled"}).op("!");
  b.open(Delimiter::Paren);
  parts.level.emit(args, b);
  b.op(",").open(Delimiter::Brace).ident("true").close().ident("else");
  b.open(Delimiter::Brace).ident("false").close().close();
  b.open(Delimiter::Brace);
  b.ident("__kestrin_attr_span").op("=").copy(parts.span_expr).op(";");
  b.copy(parts.follows_from);
  b.ident("__kestrin_attr_guard").op("=").ident("__kestrin_attr_span");
  b.op(".").ident("enter").open(Delimiter::Paren).close().op(";");
  b.close();
}

// Events for the result, as optional token streams.
struct ResultEvents {
  std::optional<TokenBuffer> ret;
  std::optional<TokenBuffer> err;
};

ResultEvents build_events(const InstrumentArgs& args, Level span_level) {
  ResultEvents ev;
  if (args.ret_event) {
    ev.ret.emplace();
    TokenBuilder b(*ev.ret);
    emit_return_event(args, *args.ret_event, span_level, b);
  }
  if (args.err_event) {
    ev.err.emplace();
    TokenBuilder b(*ev.err);
    emit_error_event(args, *args.err_event, b);
  }
  return ev;
}

// { #[allow(clippy::unit_arg)] Ok(x) => <ok>, Err(e) => { $err; Err(e) } }
// where <ok> is `Ok(x)` or `{ $ret; Ok(x) }`.
void emit_result_arms(const ResultEvents& ev, TokenBuilder& b) {
  b.open(Delimiter::Brace);
  lint_attr("allow", "clippy", "unit_arg", b);
  b.ident("Ok").open(Delimiter::Paren).ident("x").close().op("=>");
  if (ev.ret) {
    b.open(Delimiter::Brace).copy(*ev.ret).op(";");
    b.ident("Ok").open(Delimiter::Paren).ident("x").close().close();
  } else {
    b.ident("Ok").open(Delimiter::Paren).ident("x").close();
  }
  b.op(",");
  b.ident("Err").open(Delimiter::Paren).ident("e").close().op("=>");
  b.open(Delimiter::Brace).copy(*ev.err).op(";");
  b.ident("Err").open(Delimiter::Paren).ident("e").close().close();
  b.close();
}

// A body with events runs in a closure called at once, so that a `return`
// in it ends the closure and its value still reaches the events.
void emit_sync_body(const InstrumentArgs& args, const SpanParts& parts,
                    const ResultEvents& ev, const BlockBody& body,
                    TokenBuilder& out) {
  TokenBuilder b(out.buffer(), body.span());
  if (!ev.ret && !ev.err) {
    lint_attr("allow", "clippy", "suspicious_else_formatting", b);
    b.open(Delimiter::Brace);
    emit_sync_prologue(args, parts, b);
    lint_attr("warn", "clippy", "suspicious_else_formatting", b);
    body.write(b.buffer());
    b.close();
    return;
  }
  emit_sync_prologue(args, parts, b);
  lint_attr("allow", "clippy", "redundant_closure_call", b);
  auto closure_call = [&] {
    b.open(Delimiter::Paren).ident("move").op("||");
    body.write(b.buffer());
    b.close();
    b.open(Delimiter::Paren).close();
  };
  if (!ev.err) {
    b.ident("let").ident("x").op("=");
    closure_call();
    b.op(";").copy(*ev.ret).op(";").ident("x");
    return;
  }
  b.ident("match");
  closure_call();
  emit_result_arms(ev, b);
}

// The future of the body, with the events inside it.
void emit_async_body(const ResultEvents& ev, const BlockBody& body,
                     TokenBuilder& out) {
  TokenBuilder b(out.buffer(), body.span());
  b.ident("async").ident("move");
  if (!ev.ret && !ev.err) {
    body.write(b.buffer());
    return;
  }
  auto awaited = [&] {
    b.ident("async").ident("move");
    body.write(b.buffer());
    b.op(".").ident("await");
  };
  b.open(Delimiter::Brace);
  if (!ev.err) {
    b.ident("let").ident("x").op("=");
    awaited();
    b.op(";").copy(*ev.ret).op(";").ident("x");
  } else if (!ev.ret) {
    b.ident("match");
    awaited();
    emit_result_arms(ev, b);
  } else {
    b.ident("let").ident("__match_scrutinee").op("=");
    awaited();
    b.op(";").ident("match").ident("__match_scrutinee");
    emit_result_arms(ev, b);
  }
  b.close();
}

// let __kestrin_attr_span = $span;
// let __kestrin_instrument_future = $async_body;
// if !__kestrin_attr_span.is_disabled() {
//   $follows ::kestrin::Instrument::instrument(
//       __kestrin_instrument_future, __kestrin_attr_span).await
// } else { __kestrin_instrument_future.await }
void emit_async_form(const SpanParts& parts, const ResultEvents& ev,
                     const BlockBody& body, TokenBuilder& out) {
  TokenBuilder b(out.buffer(), kCallSite);
  b.ident("let").ident("__kestrin_attr_span").op("=").copy(parts.span_expr);
  b.op(";");
  b.ident("let").ident("__kestrin_instrument_future").op("=");
  emit_async_body(ev, body, b);
  b.op(";");
  b.ident("if").op("!").ident("__kestrin_attr_span").op(".");
  b.ident("is_disabled").open(Delimiter::Paren).close();
  b.open(Delimiter::Brace);
  b.copy(parts.follows_from);
  b.path({"kestrin", "Instrument", "instrument"}).open(Delimiter::Paren);
  b.ident("__kestrin_instrument_future").op(",").ident("__kestrin_attr_span");
  b.close().op(".").ident("await");
  b.close().ident("else").open(Delimiter::Brace);
  b.ident("__kestrin_instrument_future").op(".").ident("await");
  b.close();
}

}  // namespace

void gen_block_into(const BlockBody& body, ParamListRef params,
                    bool async_flag, InstrumentArgs args,
                    std::string_view fn_name,
                    std::optional<NodeRef> self_type, TokenBuffer& out) {
  SpanParts parts{args.level(), {}, {}};
  {
    TokenBuilder b(parts.follows_from);
    emit_follows_from(args, b);
  }
  {
    TokenBuilder b(parts.span_expr);
    emit_span_expr(args, params, fn_name, self_type, b);
  }
  ResultEvents ev = build_events(args, parts.level);
  uint32_t tokens = body.token_hint() + parts.span_expr.size() +
                    parts.follows_from.size() + kWrapperTokens;
  size_t text = body.text_hint() + parts.span_expr.text_bytes() +
                parts.follows_from.text_bytes() + kWrapperText;
  for (const std::optional<TokenBuffer>* e : {&ev.ret, &ev.err}) {
    if (!*e) continue;
    tokens += (*e)->size();
    text += (*e)->text_bytes();
  }
  out.reserve(out.size() + tokens, out.text_bytes() + text);
  TokenBuilder b(out);
  if (async_flag) {
    emit_async_form(parts, ev, body, b);
  } else {
    emit_sync_body(args, parts, ev, body, b);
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
