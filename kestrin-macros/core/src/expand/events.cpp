#include "expand/events.h"

namespace kestrin {
namespace {

// The span of the argument keyword `ret` or `err` (outside any group), or
// the call site.
SpanId keyword_span(const InstrumentArgs& args, std::string_view keyword) {
  const TokenBuffer& tokens = *args.tokens;
  int depth = 0;
  for (uint32_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.kind == TokenKind::Open) ++depth;
    if (t.kind == TokenKind::Close) --depth;
    if (depth == 0 && tokens.is_ident(i, keyword)) return t.span;
  }
  return kCallSite;
}

// A direct call of the runtime's event helper, which checks the level
// itself: no macro for the compiler to expand, no array in the caller. The
// 1-tuple `(&value,)` carries the span of `ret`/`err`, where the compiler
// then reports a value that cannot be recorded.
void emit_event(const InstrumentArgs& args, Level level,
                std::string_view helper, std::string_view keyword,
                std::string_view value, bool by_ref, TokenBuilder& out) {
  TokenBuilder b(out.buffer(), kCallSite);
  b.path({"kestrin", "__private", helper}).open(Delimiter::Paren);
  level.emit(args, b);
  b.op(",");
  args.target(b);
  b.op(",");
  SpanId at = keyword_span(args, keyword);
  b.open(Delimiter::Paren, at);
  if (!by_ref) b.op("&");
  b.ident(value).op(",").close(at);
  b.close();
}

}  // namespace

void emit_result_ref(const InstrumentArgs& args, std::string_view value,
                     TokenBuilder& out) {
  // The whole call at `err`: a result that is no `Result` is reported
  // there, also where the compiler reads the call's type. All of it at the
  // call site's hygiene, as its path must be (a 2015 crate would read
  // `::kestrin` from its own root): one span, so one error.
  SpanId at = call_site_at(keyword_span(args, "err"));
  TokenBuilder b(out.buffer(), at);
  b.path({"kestrin", "__private", "result_ref"}).open(Delimiter::Paren);
  b.open(Delimiter::Paren).op("&").ident(value, kCallSite).op(",").close();
  b.close();
}

void emit_variant_path(std::string_view variant, TokenBuilder& out) {
  out.path({"core", "result", "Result", variant});
}

void emit_error_event(const InstrumentArgs& args, const EventArgs& event,
                      std::string_view value, TokenBuilder& out) {
  bool debug = event.format_mode == FormatMode::ViaDebug;
  emit_event(args, event.level(Level::of(Level::Kind::ERROR)),
             debug ? "err_debug" : "err_display", "err", value, true, out);
}

void emit_return_event(const InstrumentArgs& args, const EventArgs& event,
                       Level span_level, std::string_view value, bool by_ref,
                       TokenBuilder& out) {
  bool display = event.format_mode == FormatMode::ViaDisplay;
  emit_event(args, event.level(span_level),
             display ? "ret_display" : "ret_debug", "ret", value, by_ref, out);
}

ResultEvents build_result_events(const InstrumentArgs& args,
                                 Level span_level) {
  ResultEvents ev;
  if (args.ret_event) {
    TokenBuilder b(ev.ret.emplace());
    emit_return_event(args, *args.ret_event, span_level, kResultLocal,
                      args.err_event.has_value(), b);
  }
  if (args.err_event) {
    TokenBuilder b(ev.err.emplace());
    emit_error_event(args, *args.err_event, kErrorLocal, b);
  }
  return ev;
}

}  // namespace kestrin
