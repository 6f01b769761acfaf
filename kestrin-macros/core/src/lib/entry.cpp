#include "lib/entry.h"

#include <utility>

#include "attr/args.h"
#include "base/opt.h"
#include "item/compile_error.h"
#include "lib/driver.h"

namespace kestrin {
namespace {

TokenBuffer expand(const TokenBuffer& args_stream, const TokenBuffer& item) {
  ArgsParseResult parsed = parse_instrument_args(args_stream);
  TokenBuffer out;
  if (!parsed.args) {
    // The argument error alone: the item is not emitted.
    emit_compile_error(*parsed.error, out);
    return out;
  }
  InstrumentArgs held_back = *parsed.args;  // the tolerant attempt's record
  PreciseResult precise = instrument_precise(std::move(*parsed.args), item);
  if (precise.output) return std::move(*precise.output);
  return instrument_speculative(std::move(held_back), item);
}

}  // namespace

TokenBuffer instrument(const TokenBuffer& args, const TokenBuffer& item) {
  try {
    return expand(args, item);
  } catch (...) {
    // Only allocation can throw here; report it rather than abort.
  }
  try {
    TokenBuffer out;
    emit_compile_error(
        ParseError{"internal error in `#[instrument]`", kCallSite, kCallSite},
        out);
    return out;
  } catch (...) {
    return TokenBuffer();
  }
}

}  // namespace kestrin
