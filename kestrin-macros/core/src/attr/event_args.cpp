// The options of `err` and `ret`: their own level and a format mode.
#include "attr/arg_parser.h"
#include "attr/keywords.h"
#include "attr/messages.h"

namespace kestrin {
namespace {

namespace msg = attr_messages;

bool parse_plain_option(Parser& p, ArgParser& ap, EventArgs& out);

// option := level | "Debug" | "Display" | nothing, possibly handed over
//           as a macro fragment
bool parse_option(Parser& p, ArgParser& ap, EventArgs& out) {
  uint32_t groups = ap.enter_fragments();
  if (!parse_plain_option(p, ap, out)) return false;
  ap.leave_fragments(groups);
  return true;
}

bool parse_plain_option(Parser& p, ArgParser& ap, EventArgs& out) {
  if (p.peek_keyword(kw::level)) {
    if (out.event_level) {
      p.fail(msg::kDuplicateLevel);
      return false;
    }
    out.event_level = parse_level(ap);
    return out.event_level.has_value();
  }
  // Tested before the token is looked at: an empty second option after a
  // format mode is refused too.
  if (out.format_mode != FormatMode::Unset) {
    p.fail(msg::kDuplicateFormat);
    return false;
  }
  if (!p.peek_nonkeyword_ident()) return true;
  const Token& t = *p.peek_token();
  std::string_view text = t.raw ? std::string_view() : p.tokens().text(t);
  if (text == "Debug") {
    out.format_mode = FormatMode::ViaDebug;
  } else if (text == "Display") {
    out.format_mode = FormatMode::ViaDisplay;
  } else {
    p.fail(msg::kUnknownFormat);
    return false;
  }
  p.bump();
  return true;
}

}  // namespace

// event_args := ( "(" option ("," option)? ")" )?
//
// At most two options are read; whatever follows the second is left in the
// group for the leftover rule.
Opt<EventArgs> parse_event_args(ArgParser& ap) {
  Parser& p = ap.p();
  EventArgs out;
  if (!p.peek_group(Delimiter::Paren)) return out;
  ap.enter(Delimiter::Paren);
  if (!parse_option(p, ap, out)) return none;
  if (!p.at_end()) {
    if (!p.eat_punct(",")) {
      p.fail(msg::kExpectedCommaOrParen);
      return none;
    }
    if (!parse_option(p, ap, out)) return none;
  }
  ap.leave();
  return out;
}

}  // namespace kestrin
