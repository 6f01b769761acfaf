#include "expand/events.h"

#include <string_view>

namespace kestrin {
namespace {

void emit_event(const InstrumentArgs& args, Level level,
                std::string_view field, char sigil, std::string_view value,
                TokenBuilder& out) {
  TokenBuilder b(out.buffer(), kCallSite);
  b.path({"kestrin", "event"}).op("!").open(Delimiter::Paren);
  b.ident("target").op(":");
  args.target(b);
  b.op(",");
  level.emit(args, b);
  b.op(",");
  b.ident(field).op("=").op(std::string_view(&sigil, 1)).ident(value);
  b.close();
}

}  // namespace

void emit_error_event(const InstrumentArgs& args, const EventArgs& event,
                      TokenBuilder& out) {
  char sigil = event.format_mode == FormatMode::ViaDebug ? '?' : '%';
  emit_event(args, event.level(Level::of(Level::Kind::ERROR)), "error", sigil,
             "e", out);
}

void emit_return_event(const InstrumentArgs& args, const EventArgs& event,
                       Level span_level, TokenBuilder& out) {
  char sigil = event.format_mode == FormatMode::ViaDisplay ? '%' : '?';
  emit_event(args, event.level(span_level), "return", sigil, "x", out);
}

}  // namespace kestrin
