// The parsing state shared by the argument-list loop and the value parsers.
//
// Value parsers that open a group (`err(...)`, `skip(...)`, a field name's
// braces) may leave tokens unread in it: that is not their failure. The
// first such leftover is remembered here, and fails the whole argument
// parse only when everything else succeeded.
#pragma once

#include <cstdint>

#include "attr/args.h"
#include "base/opt.h"
#include "base/vec.h"
#include "syntax/parser.h"

namespace kestrin {

class ArgParser {
 public:
  explicit ArgParser(Parser& p) : p_(p) {}
  Parser& p() { return p_; }

  // Enters the group at the cursor (the parser's "expected parentheses" and
  // the like when there is none).
  bool enter(Delimiter d);
  // Leaves the innermost group entered with `enter`, remembering the first
  // token left in it.
  void leave();
  // Enters the invisible groups at the cursor: a value or a part of the
  // list handed over as a macro fragment (nested when it was passed on
  // through several macros). Returns how many it entered.
  uint32_t enter_fragments();
  // Leaves `n` groups entered by enter_fragments, as `leave` does.
  void leave_fragments(uint32_t n) {
    for (; n > 0; --n) leave();
  }
  // "unexpected token, expected `)`" (or `}`) at the first leftover token.
  Opt<ParseError> leftover_error() const;

 private:
  struct Leftover {
    uint32_t token;  // first token left unread
    uint32_t close;  // the Close of its group
  };
  Parser& p_;
  Vec<uint32_t> closes_;  // Close of each group entered
  Opt<Leftover> leftover_;
};

// Value parsers: nothing on failure, with the error recorded in the parser.
Opt<LitStrOrIdent> parse_lit_str_or_ident(ArgParser& ap);
Opt<Level> parse_level(ArgParser& ap);           // at `level`
Opt<EventArgs> parse_event_args(ArgParser& ap);  // after `err`/`ret`
Opt<Fields> parse_fields(ArgParser& ap);         // at `fields`
Opt<Skips> parse_skips(ArgParser& ap);           // at `skip`

}  // namespace kestrin
