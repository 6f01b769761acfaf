// Character classes and literal scanners shared by the lexer's files. Every
// scanner works on UTF-8-validated text and returns where its token ends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrin {
namespace lexer_detail {

// The character at byte `i` (0 past the end) and its length in bytes.
char32_t char_at(std::string_view s, size_t i, size_t* len = nullptr);

bool is_ident_start(char32_t c);
bool is_ident_continue(char32_t c);
bool is_whitespace(char32_t c);  // Pattern_White_Space
inline bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Offset of the first byte that breaks UTF-8, or npos.
size_t find_invalid_utf8(std::string_view s);

// End of an identifier whose first character starts at `i`.
size_t scan_ident(std::string_view s, size_t i);
// End of a literal suffix (an identifier, maybe empty) starting at `i`.
size_t scan_suffix(std::string_view s, size_t i);

struct Scan {
  size_t end = 0;
  std::string error;  // empty when the token is well formed
};

// A number starting with the digit at `i`, suffix included.
Scan scan_number(std::string_view s, size_t i);
// The body of a `'...'` literal from the opening quote at `q`; false when
// unterminated (rustc's rules: stops at `/` or at a newline not followed by
// a quote).
bool scan_single_quoted(std::string_view s, size_t q, size_t& end);
// A `"..."` literal from the opening quote at `q`, suffix included.
Scan scan_double_quoted(std::string_view s, size_t q, const char* unterminated);
// A raw string whose hashes or quote start at `i`, suffix included.
Scan scan_raw(std::string_view s, size_t i, const char* unterminated);

}  // namespace lexer_detail
}  // namespace kestrin
