#include "expand/events.h"

namespace kestrin {
namespace {

// A direct call of the runtime's event helper, which checks the level
// itself: no macro for the compiler to expand, no array in the caller.
void emit_event(const InstrumentArgs& args, Level level, std::string_view field,
                bool display, std::string_view value, TokenBuilder& out) {
  TokenBuilder b(out.buffer(), kCallSite);
  b.path({"kestrin", "__private", display ? "event_display" : "event_debug"});
  b.open(Delimiter::Paren);
  level.emit(args, b);
  b.op(",");
  args.target(b);
  b.op(",").string(field).op(",").op("&").ident(value);
  b.close();
}

}  // namespace

void emit_error_event(const InstrumentArgs& args, const EventArgs& event,
                      std::string_view value, TokenBuilder& out) {
  emit_event(args, event.level(Level::of(Level::Kind::ERROR)), "error",
             event.format_mode != FormatMode::ViaDebug, value, out);
}

void emit_return_event(const InstrumentArgs& args, const EventArgs& event,
                       Level span_level, std::string_view value,
                       TokenBuilder& out) {
  emit_event(args, event.level(span_level), "return",
             event.format_mode == FormatMode::ViaDisplay, value, out);
}

}  // namespace kestrin
