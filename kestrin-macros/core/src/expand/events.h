// The events for the function's result: `err` for the value inside `Err`,
// `ret` for the returned value (or the value inside `Ok`).
#pragma once

#include <string_view>

#include "attr/args.h"
#include "tokens/builder.h"

namespace kestrin {

// `::kestrin::__private::event_display($level, $target, "error", &e)`;
// `event_debug` with `err(Debug)`. The level defaults to ERROR. `value` is
// the local that holds a reference to the error.
void emit_error_event(const InstrumentArgs& args, const EventArgs& event,
                      std::string_view value, TokenBuilder& out);

// `::kestrin::__private::event_debug($level, $target, "return", &x)`;
// `event_display` with `ret(Display)`. The level defaults to the span's.
void emit_return_event(const InstrumentArgs& args, const EventArgs& event,
                       Level span_level, std::string_view value,
                       TokenBuilder& out);

}  // namespace kestrin
