// Token streams as readable Rust text, for showing expansions.
#pragma once

#include <string>

#include "tokens/token.h"

namespace kestrin {

// One statement or brace per line, indented four spaces per open brace;
// inside a line, tokens spaced as `to_string` spaces them. Invisible groups
// print only their content.
std::string pretty_print(const TokenBuffer& tokens);

}  // namespace kestrin
