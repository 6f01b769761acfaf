// Whether code the expansion moves may leave its place early: a `return`,
// a `?`, an `.await`, or a macro call that could expand to one of them.
#pragma once

#include <cstdint>

#include "tokens/token.h"

namespace kestrin {

// Tokens [begin, end) of `tokens`. Conservative: any `return` or `?`
// counts, also inside nested closures, async blocks and items, and any
// macro call but those of the standard library that cannot return, called
// by a path from the root (`::std::assert!`, `::core::panic!`), whose own
// arguments are scanned like the rest; a bare `assert!` may be the
// crate's own. `.await` counts when `await_counts` (for code moved into a
// closure). `trust_bare_std` trusts those macros by their bare names too,
// for a `#[track_caller]` function, where the closure that a macro able to
// return needs would change what `Location::caller()` reports.
bool may_leave_early(const TokenBuffer& tokens, uint32_t begin, uint32_t end,
                     bool await_counts, bool trust_bare_std = false);

// Whether the tokens may suspend: an `.await`, or a macro call that could
// expand to one (any but the standard library's plain ones).
bool may_await(const TokenBuffer& tokens, uint32_t begin, uint32_t end);

// The same scan, telling `return`s apart from the other exits.
struct ExitScan {
  uint32_t returns = 0;  // `return` keywords
  bool other = false;    // `?`, `.await` (when counted), a macro call
};
ExitScan scan_exits(const TokenBuffer& tokens, uint32_t begin, uint32_t end,
                    bool await_counts, bool trust_bare_std = false);

}  // namespace kestrin
