// Groups opened by value parsers, and the leftover-token rule.
#include "attr/arg_parser.h"

namespace kestrin {

bool ArgParser::enter(Delimiter d) {
  uint32_t open = p_.pos();
  if (!p_.enter_group(d)) return false;
  closes_.push_back(p_.tokens()[open].match);
  return true;
}

uint32_t ArgParser::enter_fragments() {
  uint32_t n = 0;
  while (p_.peek_group(Delimiter::None) && enter(Delimiter::None)) ++n;
  return n;
}

void ArgParser::leave() {
  if (!p_.at_end() && !leftover_ && !closes_.empty())
    leftover_ = Leftover{p_.pos(), closes_.back()};
  if (!closes_.empty()) closes_.pop_back();
  p_.leave_group_unchecked();
}

Opt<ParseError> ArgParser::leftover_error() const {
  if (!leftover_) return none;
  // The parser words the message from the group's delimiter, as it does
  // for any group left with tokens inside.
  SyntaxTree scratch(p_.tokens());
  Parser inside(p_.tokens(), leftover_->token, leftover_->close, scratch,
                p_.edition());
  inside.fail_unexpected();
  return inside.error();
}

}  // namespace kestrin
