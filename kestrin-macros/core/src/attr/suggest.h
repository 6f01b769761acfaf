// Help lines for messages: the name a misspelling was meant to be, and
// what a value may be. A help line follows its message after a newline,
// in the same error or warning text.
#pragma once

#include <string>
#include <string_view>

#include "base/vec.h"

namespace kestrin {

// The candidate nearest to `word` (by edit distance, an adjacent
// transposition one edit, letter case ignored), when it is near enough to
// be a misspelling of it: at most a third of the word's length apart, one
// edit for short words (a difference of case alone counts as near). Empty
// when none is, when the word is one of the candidates, and for words of
// fewer than three letters.
std::string_view nearest_name(std::string_view word,
                              const Vec<std::string_view>& candidates);

// "\nhelp: did you mean `x`" for the nearest candidate, or "".
std::string did_you_mean(std::string_view word,
                         const Vec<std::string_view>& candidates);

}  // namespace kestrin
