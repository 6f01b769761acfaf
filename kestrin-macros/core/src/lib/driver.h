// The two readings of the annotated item: complete first, tolerant when the
// complete one fails.
#pragma once

#include "attr/args.h"
#include "base/opt.h"
#include "syntax/parser.h"
#include "tokens/token.h"

namespace kestrin {

struct PreciseResult {
  Opt<TokenBuffer> output;
  Opt<ParseError> error;  // exactly one of the two is set
};

// The complete reading: the whole item as a function with a fully parsed
// body. A `const fn` is a success whose output is the one compile error.
PreciseResult instrument_precise(InstrumentArgs&& args, const TokenBuffer& item);

// The tolerant reading: the body is kept as raw tokens; when even this
// fails, the output is the parse error as a compile error.
TokenBuffer instrument_speculative(InstrumentArgs&& args,
                                   const TokenBuffer& item);

}  // namespace kestrin
