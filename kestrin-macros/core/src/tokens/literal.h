// Values of literals, read from their source text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/opt.h"

namespace kestrin {

// The value of a string literal (`"..."` with every escape, `r#"..."#`).
// Byte and C strings are not string literals here. Nothing for malformed
// text or another kind of literal.
Opt<std::string> string_literal_value(std::string_view text);

// The value of an integer literal as an unsigned 64-bit number: decimal,
// `0x`, `0o`, `0b`, underscores, an optional suffix (`3u8`). Nothing when
// the text is not an integer literal or the value does not fit.
Opt<uint64_t> integer_literal_value(std::string_view text);

// Why the text of a char, byte, string, byte string or C string literal
// (raw or not, suffix allowed) is malformed, as the compiler would reject
// it: a bad escape, a bare CR, a non-ASCII byte... Null when well formed or
// not a quoted literal.
const char* quoted_literal_error(std::string_view text);

}  // namespace kestrin
