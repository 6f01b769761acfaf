// The invisible groups of macro fragments, as the compiler reads them back.
//
// A `macro_rules!` fragment (`$e:expr`, `$t:ty`, ...) reaches the macro as
// an invisible group, and the parser reads the group as one unit. The
// compiler does not do the same with the invisible groups of a procedural
// macro's output: it reads their tokens as if the delimiters were absent,
// so `«1 + 1» * 2` would come back as `1 + 1 * 2`. The groups whose content
// would be read differently that way get parentheses in the output instead,
// with the group's own span; every other group stays as it came. A `let`
// statement (`$s:stmt`), which its group ends, gets the `;` that ends it
// without the group.
#pragma once

#include "base/vec.h"
#include "syntax/tree.h"
#include "tokens/token.h"

namespace kestrin {

class FragmentGroups {
 public:
  // Records the groups of `tree` whose parsed content needs parentheses:
  // an expression that is not a single operand, a type with a top-level
  // `+`, a pattern after `&` whose binding mode or range the `&` would
  // capture.
  void collect(const SyntaxTree& tree);
  // Records the groups among tokens [begin, end) that no parse looked into
  // (a body kept as raw tokens): those whose content reads as an
  // expression that is not a single operand.
  void collect_unparsed(const TokenBuffer& tokens, uint32_t begin,
                        uint32_t end);
  bool empty() const { return spans_.empty() && lets_.empty(); }
  // Gives those groups parentheses wherever they stand in `out` (the
  // output copies a group with its span, so the span names the group).
  void apply(TokenBuffer& out) const;

 private:
  bool contains(SpanId group_span) const;
  bool ends_let(SpanId group_span) const;
  // The `let` statement groups among tokens [begin, end).
  void collect_lets(const TokenBuffer& tokens, uint32_t begin, uint32_t end);
  void sort();
  Vec<SpanId> spans_;  // sorted by value
  Vec<SpanId> lets_;   // sorted by value
};

}  // namespace kestrin
