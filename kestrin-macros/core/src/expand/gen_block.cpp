#include "expand/gen_block.h"

#include <utility>

#include "expand/body_scan.h"
#include "expand/events.h"
#include "expand/params.h"
#include "item/compile_error.h"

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

// `: $type`, when the type is written at all; `: ()` without a declared
// return type, so that a value at the tail of a unit body is reported
// there, as it is without the wrapping.
void emit_annotation(const ReturnType& ret, TokenBuilder& b) {
  if (ret.erased) {
    b.op(":").copy(*ret.erased);
  } else if (ret.unit) {
    b.op(":").open(Delimiter::Paren).close();
  }
}

// The events for the value in `__kestrin_x`, then `__kestrin_x` (or
// `return __kestrin_x;` when `as_return`):
//   ret:  $ret; __kestrin_x
//   err:  if let Err(__kestrin_e) = result_ref((&__kestrin_x,)) { $err; }
//   both: match result_ref((&__kestrin_x,)) {
//           Ok(__kestrin_x) => $ret, Err(__kestrin_e) => $err, }
// The result is inspected by reference and handed on as it is; the
// variants are named by their full paths. The final `__kestrin_x` is at
// `value_at`: what the compiler finds wrong with the value as the
// function's result (a closure not general enough for an `impl Fn`, a
// type that lacks the `impl Trait`'s trait) is reported there.
void emit_events_and_value(const InstrumentArgs& args, const ResultEvents& ev,
                           TokenBuilder& b, bool as_return = false,
                           SpanId value_at = kCallSite) {
  if (!ev.any()) {
    // No events: the value alone.
  } else if (!ev.err) {
    b.copy(*ev.ret).op(";");
  } else if (!ev.ret) {
    b.ident("if").ident("let");
    emit_variant_path("Err", b);
    b.open(Delimiter::Paren).ident(kErrorLocal).close().op("=");
    emit_result_ref(args, kResultLocal, b);
    b.open(Delimiter::Brace).copy(*ev.err).op(";").close();
  } else {
    b.ident("match");
    emit_result_ref(args, kResultLocal, b);
    b.open(Delimiter::Brace);
    emit_variant_path("Ok", b);
    b.open(Delimiter::Paren).ident(kResultLocal).close().op("=>");
    b.copy(*ev.ret).op(",");
    emit_variant_path("Err", b);
    b.open(Delimiter::Paren).ident(kErrorLocal).close().op("=>");
    b.copy(*ev.err).op(",");
    b.close();
  }
  if (as_return) b.ident("return");
  b.ident(kResultLocal, value_at);
  if (as_return) b.op(";");
}

// `'__kestrin_body: $block`, the block whose `return`s became breaks, or
// that stands where a block of its own would draw `unused_braces`. Label
// and braces carry the body's span: the block's span, from the label to
// the closing brace, is what decides its edition. A label starting with
// `'_` is never reported unused.
void emit_labelled(const BlockBody& body, bool breaking, TokenBuilder& b) {
  SpanId at = body.block_span();
  b.joint('\'', at).ident("__kestrin_body", at).op(":", at);
  if (breaking) {
    body.write_breaking(b.buffer());
  } else {
    body.write(b.buffer());
  }
}

// `let _ = (&c, &b, &a);` for the parameters the body names, those the
// span records and those named `_...` (kept alive unused, as guards are),
// and every other one declared after the first of these, the last
// declared first. A closure or async block that moves them in captures
// each whole (not the fields the body uses) and in this order, and so
// drops them in the order the function drops its parameters: one left
// out would drop after the block, so after those declared before it. A
// parameter declared before all of them (skipped and never named) still
// draws `unused_variables`; a recorded one draws it in no case, as the
// span reads it.
void emit_capture_order(ParamListRef params, const BlockBody& body,
                        const InstrumentArgs& args, TokenBuilder& b) {
  if (params.tree == nullptr || params.list == kNoNode) return;
  Vec<ParamEntry> entries =
      param_entries(*params.tree, params.list, none);
  Vec<bool> recorded = recorded_params(args, entries);
  auto used = [&](size_t i) {
    const std::string& name = entries[i].binding.name;
    return name[0] == '_' || recorded[i] || body.mentions(name);
  };
  size_t first = entries.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].conditional && used(i)) {
      first = i;
      break;
    }
  }
  bool any = false;
  for (size_t i = entries.size(); i-- > first;) {
    const ParamEntry& e = entries[i];
    if (e.conditional) continue;
    if (!any) {
      b.ident("let").ident("_").op("=").open(Delimiter::Paren);
      any = true;
    }
    b.op("&");
    e.binding.emit(b);
    b.op(",");
  }
  if (any) b.close().op(";");
}

// `if true $body else { ::kestrin::__private::unreachable() }`: the body's
// value, through an `if` whose other branch does not diverge, so that the
// events after a body that never returns (`todo!()`, `loop {}`) are not
// unreachable code.
void emit_reachable_value(const BlockBody& body, bool breaking,
                          TokenBuilder& b) {
  b.ident("if").ident("true");
  if (breaking) {
    b.open(Delimiter::Brace);
    emit_labelled(body, true, b);
    b.close();
  } else {
    body.write(b.buffer());
  }
  b.ident("else").open(Delimiter::Brace);
  b.path({"kestrin", "__private", "unreachable"}).open(Delimiter::Paren);
  b.close().close();
}

// How a synchronous body is wrapped.
enum class SyncForm {
  Direct,     // its statements as written: no events, or no value to record
  Reachable,  // `if true $body else { .. }`: it cannot leave early
  Breaking,   // its own `return`s as breaks out of a labelled block
  Closure,    // run in a closure, for `?` and macros that may return
  Refused,    // a closure in a `#[track_caller]` function: an error
};

SyncForm sync_form(const BlockBody& body, bool events) {
  // A function that never returns has no result to record.
  if (!events || body.return_type().never || body.stub())
    return SyncForm::Direct;
  if (!body.may_leave_early()) return SyncForm::Reachable;
  // A body whose last statement holds a `return` keeps its `return`s in
  // the closure, where a needless one is reported as in the function;
  // `#[track_caller]` cannot have the closure.
  bool closure_keeps_lint = body.ends_in_return() && !body.track_caller();
  if (body.returns_rewritable() && !closure_keeps_lint) return SyncForm::Breaking;
  return body.track_caller() ? SyncForm::Refused : SyncForm::Closure;
}

// let __kestrin_attr_guard = $entered_span;
// then the body's statements, or with events:
//   let __kestrin_x: $ret = if true $body else { unreachable() };
//   let __kestrin_x: $ret = if true { '__kestrin_body: $body } else { .. };
//   let __kestrin_x: $ret = ::kestrin::__private::call(move || -> $ret {
//       let _ = (&b, &a); '__kestrin_body: $body });
//   <events> __kestrin_x
// A `return` of the body itself becomes a `break` out of the labelled
// block; otherwise (a `?`, a `return` in a closure or a macro call) the
// closure, called once, makes it end only the body, so that its value
// still reaches the events. The annotation gives the body the function's
// return type as its expected type.
void emit_sync_form(const TokenBuffer& span_expr, const InstrumentArgs& args,
                    const ResultEvents& ev, ParamListRef params,
                    const BlockBody& body, TokenBuilder& out) {
  TokenBuilder b(out.buffer(), kCallSite);
  b.ident("let").ident("__kestrin_attr_guard").op("=").copy(span_expr);
  b.op(";");
  SyncForm form = sync_form(body, ev.any());
  if (form == SyncForm::Direct) {
    body.write_contents(b.buffer());
    return;
  }
  if (form == SyncForm::Refused) {
    // A closure would report its own location to `Location::caller()`.
    emit_compile_error_stmt(
        "`ret` and `err` cannot keep `#[track_caller]` in a body that uses "
        "`?` or a macro that may `return`: move that code into a function "
        "of its own, or leave out `ret` and `err`",
        *body.track_caller(), b.buffer());
    body.write_contents(b.buffer());
    return;
  }
  ReturnType ret = body.return_type();
  b.ident("let").ident(kResultLocal);
  emit_annotation(ret, b);
  b.op("=");
  if (form != SyncForm::Closure) {
    emit_reachable_value(body, form == SyncForm::Breaking, b);
  } else {
    // The closure, from `move` to its closing brace, at the body's span:
    // lints check it as the user's code (a final `return` draws
    // `clippy::needless_return`, as in the function).
    SpanId at = body.block_span();
    b.path({"kestrin", "__private", "call"}).open(Delimiter::Paren);
    b.ident("move", at).op("||", at);
    if (ret.erased) b.op("->").copy(*ret.erased);
    b.open(Delimiter::Brace, at);
    emit_capture_order(params, body, args, b);
    emit_labelled(body, false, b);
    b.close(at);
    b.close();
  }
  b.op(";");
  // `return __kestrin_x;`: the function ends in a `return` of the
  // wrapping's own, which `clippy::implicit_return` does not ask to write.
  emit_events_and_value(args, ev, b, true, call_site_at(body.tail_span()));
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
  // The `return` at the declared type: a `return` of the body with a value
  // of another type is told that the type was inferred there.
  SpanId at = ret.erased->empty() ? kCallSite
                                  : call_site_at((*ret.erased)[0].span);
  b.ident("if").ident("false").open(Delimiter::Brace).ident("return", at);
  TokenBuilder(b.buffer(), at).path({"kestrin", "__private", "unreachable"}).op("::<");
  b.copy(*ret.erased).op(">", at).open(Delimiter::Paren, at).close(at).op(";");
  b.close();
}

// `async move { let _ = (&b, &a); $guard $statements }`, its braces at the
// body's span; with `bind_tail`, its statements are
// `let __kestrin_x: $ret = if true $body else { .. }; return __kestrin_x;`
// (see `emit_async_form`).
void emit_async_block(const BlockBody& body, ParamListRef params,
                      const InstrumentArgs& args, bool bind_tail,
                      TokenBuilder& b) {
  SpanId at = body.async_span();
  b.ident("async", at).ident("move", at).open(Delimiter::Brace, body.block_span());
  emit_capture_order(params, body, args, b);
  emit_output_guard(body.return_type(), b);
  if (bind_tail) {
    b.ident("let").ident(kResultLocal);
    emit_annotation(body.return_type(), b);
    b.op("=");
    emit_reachable_value(body, false, b);
    b.op(";").ident("return").ident(kResultLocal).op(";");
  } else {
    body.write_contents(b.buffer());
  }
  b.close(body.block_span());
}

// How an `async fn`'s body is wrapped.
enum class AsyncForm {
  Block,      // its own async block: `-> !`, or no events and it may leave
              // early (its `return`s end the block)
  Reachable,  // bound in the wrapping's async block: it cannot leave early
  Breaking,   // the same, its own `return`s as breaks out of a label
  Awaited,    // its own async block, awaited there, for `?` and macros
};

AsyncForm async_form(const BlockBody& body, bool events) {
  if (body.return_type().never) return AsyncForm::Block;
  if (!body.may_leave_early()) return AsyncForm::Reachable;
  if (!events) return AsyncForm::Block;
  // As in `sync_form`: a last statement holding a `return` keeps it, in
  // the body's own async block.
  if (body.returns_rewritable() && !body.ends_in_return()) return AsyncForm::Breaking;
  return AsyncForm::Awaited;
}

// let __kestrin_attr_span = $span;
// ::kestrin::Instrument::instrument($future, __kestrin_attr_span).await
// where $future is the body's async block, or with events (or a body
// that cannot leave early)
//   async move { let _ = (&b, &a);
//                let __kestrin_x: $ret = if true $body else { .. };
//                <events> return __kestrin_x; }
//   (the same with `'__kestrin_body: $body` when `return` is `break`)
//   async move { let __kestrin_x = <async block>.await; <events> .. }
// The wrapping's async block ends in `return __kestrin_x;`, not in the
// value: clippy's `async_yields_async` checks an async block's tail (an
// `async fn` it never checks), and reports it at a tail of the call site's
// span as well. So a body that cannot leave early is bound so even without
// events, and so is the value at the tail of the body's own async block
// when that tail holds no `return` (one that does keeps its place, where a
// needless one draws `clippy::needless_return` as in the function). A
// user's own async block in the body is still checked.
// A disabled span entered on each poll does nothing.
void emit_async_form(const TokenBuffer& span_expr, const InstrumentArgs& args,
                     const ResultEvents& ev, ParamListRef params,
                     const BlockBody& body, TokenBuilder& out) {
  TokenBuilder b(out.buffer(), kCallSite);
  emit_span_let(span_expr, b);
  // `return ...;` rather than a tail: the span closes before the
  // parameters the body does not name drop, as in a synchronous function,
  // and `clippy::implicit_return` has nothing of the wrapping's to report.
  // Not for `-> !`, where the `return` would be unreachable code.
  bool as_return = !body.return_type().never;
  if (as_return) b.ident("return");
  b.path({"kestrin", "Instrument", "instrument"}).open(Delimiter::Paren);
  AsyncForm form = async_form(body, ev.any());
  bool bind_tail = body.tail_without_return();
  if (form == AsyncForm::Block) {
    emit_async_block(body, params, args, bind_tail && !body.return_type().never, b);
  } else {
    // At the user's spans, as the body's own async block is: borrowck
    // names a place the body captures (`*v`, not "value") only in a
    // closure or async block of the user's code.
    SpanId at = body.async_span();
    b.ident("async", at).ident("move", at);
    b.open(Delimiter::Brace, body.block_span());
    if (form != AsyncForm::Awaited) emit_capture_order(params, body, args, b);
    b.ident("let").ident(kResultLocal);
    emit_annotation(body.return_type(), b);
    b.op("=");
    if (form != AsyncForm::Awaited) {
      emit_reachable_value(body, form == AsyncForm::Breaking, b);
    } else {
      emit_async_block(body, params, args, bind_tail, b);
      b.op(".").ident("await");
    }
    b.op(";");
    emit_events_and_value(args, ev, b, true);
    b.close(body.block_span());
  }
  b.op(",").ident("__kestrin_attr_span").close().op(".").ident("await");
  if (as_return) b.op(";");
}

}  // namespace

void gen_block_into(const BlockBody& body, ParamListRef params,
                    bool async_flag, InstrumentArgs&& args,
                    std::string_view fn_name,
                    Opt<NodeRef> self_type, TokenBuffer& out) {
  Level level = args.level();
  TokenBuffer span_expr;
  {
    TokenBuilder b(span_expr);
    emit_span_expr(args, params, fn_name, self_type, !async_flag, b);
  }
  ResultEvents ev = build_result_events(args, level);
  uint32_t tokens = body.token_hint() + span_expr.size() + kWrapperTokens;
  size_t text = body.text_hint() + span_expr.text_bytes() + kWrapperText;
  for (const Opt<TokenBuffer>* e : {&ev.ret, &ev.err}) {
    if (!*e) continue;
    tokens += (*e)->size();
    text += (*e)->text_bytes();
  }
  out.reserve(out.size() + tokens, out.text_bytes() + text);
  TokenBuilder b(out);
  if (async_flag) {
    emit_async_form(span_expr, args, ev, params, body, b);
  } else {
    emit_sync_form(span_expr, args, ev, params, body, b);
  }
}

HiddenLints hidden_lints(const BlockBody& body, bool async_flag,
                         const InstrumentArgs& args) {
  HiddenLints hidden;
  bool events = args.ret_event || args.err_event;
  if (async_flag) {
    if (async_form(body, events) == AsyncForm::Breaking)
      hidden.add(HiddenLints::kNeedlessReturn);
    return hidden;
  }
  switch (sync_form(body, events)) {
    case SyncForm::Closure:
      hidden.add(HiddenLints::kNeedlessPassByValue);
      hidden.add(HiddenLints::kUnnecessaryWraps);
      break;
    case SyncForm::Breaking:
      hidden.add(HiddenLints::kNeedlessReturn);
      [[fallthrough]];
    case SyncForm::Reachable:
      hidden.add(HiddenLints::kUnnecessaryWraps);
      break;
    case SyncForm::Direct:
    case SyncForm::Refused:
      break;
  }
  return hidden;
}

TokenBuffer gen_block(const TokenBuffer& body, ParamListRef params,
                      bool async_flag, InstrumentArgs&& args,
                      std::string_view fn_name,
                      Opt<NodeRef> self_type) {
  TokenBuffer out;
  gen_block_into(BufferBody(body), params, async_flag, std::move(args),
                 fn_name, self_type, out);
  return out;
}

TokenBuffer gen_block(const SyntaxTree& tree, NodeId block,
                      ParamListRef params, bool async_flag,
                      InstrumentArgs&& args, std::string_view fn_name,
                      Opt<NodeRef> self_type) {
  TokenBuffer out;
  gen_block_into(NodeBody(tree, block), params, async_flag, std::move(args),
                 fn_name, self_type, out);
  return out;
}

}  // namespace kestrin
