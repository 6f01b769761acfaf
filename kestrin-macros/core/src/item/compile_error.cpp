/*
 * Appends the tokens of a `compile_error!` invocation to the caller's buffer, with braces for a
 * whole item, parentheses for an expression, or parentheses and a `;` for a statement.
 */
#include "item/compile_error.h"

#include "tokens/builder.h"

namespace kestrin {

void emit_compile_error(const ParseError& error, TokenBuffer& out) {
  TokenBuilder b(out, error.span);
  // The bare name: `::core::...` does not resolve in 2015-edition crates.
  b.ident("compile_error").op("!");
  b.open(Delimiter::Brace, error.last_span);
  b.string(error.message, error.span);
  b.close(error.last_span);
}

void emit_compile_error_call(std::string_view message, SpanId span,
                             TokenBuffer& out) {
  TokenBuilder b(out, span);
  b.ident("compile_error").op("!");
  b.open(Delimiter::Paren).string(message).close();
}

void emit_compile_error_stmt(std::string_view message, SpanId span,
                             TokenBuffer& out) {
  // Both steps append to `out`, so the `;` lands right after the closing parenthesis.
  emit_compile_error_call(message, span, out);
  TokenBuilder(out, span).op(";");
}

}  // namespace kestrin
