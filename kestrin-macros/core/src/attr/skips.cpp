// Skip lists: `skip(a, b, self)`.
#include "attr/arg_parser.h"
#include "attr/keywords.h"
#include "attr/messages.h"

namespace kestrin {
namespace {

// Identifiers compare by their text as written (`r#a` is not `a`).
bool same_ident(const TokenBuffer& tokens, uint32_t a, uint32_t b) {
  return tokens[a].raw == tokens[b].raw && tokens.text(a) == tokens.text(b);
}

}  // namespace

// skips := "skip" "(" (any_ident ("," any_ident)* ","?)? ")"
//
// The whole list is read before repetitions are looked for, so a syntax
// error anywhere in it comes first.
std::optional<Skips> parse_skips(ArgParser& ap) {
  Parser& p = ap.p();
  if (!p.expect_keyword(kw::skip) || !ap.enter(Delimiter::Paren))
    return std::nullopt;
  std::vector<uint32_t> listed;
  while (!p.at_end()) {
    listed.push_back(p.pos());
    if (p.parse_name_any() == kNoNode) return std::nullopt;
    if (p.at_end()) break;
    if (!p.expect_punct(",")) return std::nullopt;
  }
  ap.leave();
  Skips out;
  for (uint32_t ident : listed) {
    for (uint32_t kept : out.idents) {
      if (same_ident(p.tokens(), kept, ident)) {
        SpanId s = p.tokens()[ident].span;
        p.fail_at(std::string(attr_messages::kSkipTwice), s, s);
        return std::nullopt;
      }
    }
    out.idents.push_back(ident);
  }
  return out;
}

bool Skips::contains(const TokenBuffer& tokens, std::string_view text) const {
  for (uint32_t ident : idents) {
    std::string_view written = tokens.text(ident);
    bool raw = tokens[ident].raw;
    if (raw ? text.size() == written.size() + 2 && text.substr(0, 2) == "r#" &&
                  text.substr(2) == written
            : text == written)
      return true;
  }
  return false;
}

}  // namespace kestrin
