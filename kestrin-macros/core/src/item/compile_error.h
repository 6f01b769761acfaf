// Errors as output: the compiler reports a `compile_error!` invocation at
// the invocation's own span.
#pragma once

#include <string_view>

#include "syntax/parser.h"
#include "tokens/token.h"

namespace kestrin {

// `compile_error! { "message" }`: the path and `!` carry the
// error's span and the braces its last span, so the compiler underlines the
// whole node. Braces make it a complete item where an item is expected.
void emit_compile_error(const ParseError& error, TokenBuffer& out);

// `compile_error!("message")` with every token at `span`: an expression.
void emit_compile_error_call(std::string_view message, SpanId span,
                             TokenBuffer& out);

// The same followed by `;`, at `span` too: a complete item or statement.
void emit_compile_error_stmt(std::string_view message, SpanId span,
                             TokenBuffer& out);

}  // namespace kestrin
