// A plain function that ends in an async block: the span is built when the
// function is called, from the parameters as they are then, and attached
// to the block. The future thus captures what it captured before plus the
// span: parameters moved or borrowed by the statements before the block,
// and parameters the block never names, stay out of it.
#pragma once

#include <string_view>

#include "attr/args.h"
#include "expand/span_expr.h"
#include "syntax/tree.h"
#include "tokens/token.h"

namespace kestrin {

struct InstrumentedFuture {
  // `let __kestrin_attr_span = ...;`, the first statement of the body: the
  // span when its level is enabled (field values evaluated once, after the
  // level check), a disabled span otherwise. The warnings of unrecognised
  // arguments come before it.
  TokenBuffer span_statement;
  // What replaces the async block from `async` on (its outer attributes
  // stay where they are, in force for the whole expression): the block
  // attached to the span, with the result events inside it. The block
  // keeps its own `move` (or none), so it captures as before; one future
  // type whether the level is enabled or not.
  TokenBuffer future;
  uint32_t replaced_first = 0;  // tokens [replaced_first, block end)
};

// `async_block` is an AsyncBlockExpr of `tree`; `params` the function's.
InstrumentedFuture instrument_future(const SyntaxTree& tree,
                                     NodeId async_block, ParamListRef params,
                                     InstrumentArgs&& args,
                                     std::string_view fn_name);

}  // namespace kestrin
