// The attribute's one entry point: argument stream and item stream in, the
// replacement item out.
#pragma once

#include "tokens/token.h"

namespace kestrin {

// `instrument`: always returns tokens; every failure is compile-error
// tokens in the output. Spans in the output are spans of the two inputs or
// the call site.
TokenBuffer instrument(const TokenBuffer& args, const TokenBuffer& item);

}  // namespace kestrin
