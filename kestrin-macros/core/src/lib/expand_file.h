// Tool mode: a whole Rust source file with every instrumented function
// replaced by its expansion.
#pragma once

#include <string>
#include <string_view>

namespace kestrin {

// Lexes and parses `text` as a source file; every function item, at any
// depth, that carries `#[instrument]`, `#[instrument(...)]`,
// `#[kestrin::instrument]` or `#[kestrin::instrument(...)]` is replaced by
// what the attribute makes of it, and the file is printed readably. On a
// lex or parse error returns "" and sets `*error` to "LINE:COLUMN:
// message".
std::string expand_source_file(std::string_view text, std::string* error);

}  // namespace kestrin
