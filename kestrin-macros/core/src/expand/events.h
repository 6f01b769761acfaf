// The events for the function's result: `err` for the value inside `Err`,
// `ret` for the returned value (or the value inside `Ok`).
#pragma once

#include <optional>
#include <string_view>

#include "attr/args.h"
#include "tokens/builder.h"

namespace kestrin {

// `::kestrin::__private::err_display($level, $target, (e,))`; `err_debug`
// with `err(Debug)`. The level defaults to ERROR. `value` is the local
// that holds a reference to the error.
void emit_error_event(const InstrumentArgs& args, const EventArgs& event,
                      std::string_view value, TokenBuilder& out);

// `::kestrin::__private::ret_debug($level, $target, (&x,))`; `ret_display`
// with `ret(Display)`; `(x,)` when `by_ref` (the local holds a reference).
// The level defaults to the span's.
void emit_return_event(const InstrumentArgs& args, const EventArgs& event,
                       Level span_level, std::string_view value, bool by_ref,
                       TokenBuilder& out);

// The events a function's arguments ask for, each made once: `ret` reads
// `x` (a reference into the result when `err` is given too, the value
// itself otherwise), `err` reads `e`, a reference. Both values carry the
// call-site span, as the tokens that bind them must.
struct ResultEvents {
  std::optional<TokenBuffer> ret;
  std::optional<TokenBuffer> err;
  bool any() const { return ret || err; }
};

ResultEvents build_result_events(const InstrumentArgs& args, Level span_level);

}  // namespace kestrin
