// Unicode identifier classes used by the lexer.
#pragma once

namespace kestrin {

// For code points >= 0x80 only.
bool is_xid_start_non_ascii(char32_t c);
bool is_xid_continue_non_ascii(char32_t c);
// Written as `\u{...}` by Rust's `char::escape_debug` (doc comment text).
bool is_debug_escaped_non_ascii(char32_t c);

}  // namespace kestrin
