// The events for the function's result: `err` for the value inside `Err`,
// `ret` for the returned value (or the value inside `Ok`).
#pragma once

#include <string_view>

#include "attr/args.h"
#include "base/opt.h"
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
// `__kestrin_x` (a reference into the result when `err` is given too, the
// value itself otherwise), `err` reads `__kestrin_e`, a reference. Both values carry the
// call-site span, as the tokens that bind them must.
// The names the wrapping binds: the result, the error inside it. They
// start with `__kestrin_`, so that no item of the user's (a `const x`, a
// unit struct `e`) can turn a binding into a pattern that matches a
// constant.
inline constexpr std::string_view kResultLocal = "__kestrin_x";
inline constexpr std::string_view kErrorLocal = "__kestrin_e";

// `::kestrin::__private::result_ref((&$value,))`: the result as a
// `Result` of references. The call carries the span of `err`, where the
// compiler reports a function that returns no `Result`.
void emit_result_ref(const InstrumentArgs& args, std::string_view value,
                     TokenBuilder& out);

// `::core::result::Result::Ok` or `Err`, a path no user item can shadow.
void emit_variant_path(std::string_view variant, TokenBuilder& out);

struct ResultEvents {
  Opt<TokenBuffer> ret;
  Opt<TokenBuffer> err;
  bool any() const { return ret || err; }
};

ResultEvents build_result_events(const InstrumentArgs& args, Level span_level);

}  // namespace kestrin
