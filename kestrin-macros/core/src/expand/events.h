// The events for the function's result: `err` for the value inside `Err`,
// `ret` for the returned value (or the value inside `Ok`).
#pragma once

#include "attr/args.h"
#include "tokens/builder.h"

namespace kestrin {

// `::kestrin::event!(target: $target, $level, error = %e)`; `?e` with
// `err(Debug)`. The level defaults to ERROR.
void emit_error_event(const InstrumentArgs& args, const EventArgs& event,
                      TokenBuilder& out);

// `::kestrin::event!(target: $target, $level, return = ?x)`; `%x` with
// `ret(Display)`. The level defaults to the span's level.
void emit_return_event(const InstrumentArgs& args, const EventArgs& event,
                       Level span_level, TokenBuilder& out);

}  // namespace kestrin
