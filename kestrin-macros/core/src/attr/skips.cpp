// Skip lists: `skip(a, b, self)`.
#include <algorithm>

#include "attr/arg_parser.h"
#include "attr/keywords.h"
#include "attr/messages.h"

namespace kestrin {
namespace {

// Identifiers compare by their text as written (`r#a` is not `a`).
bool ident_less(const TokenBuffer& tokens, uint32_t a, uint32_t b) {
  if (tokens[a].raw != tokens[b].raw) return tokens[a].raw < tokens[b].raw;
  return tokens.text(a) < tokens.text(b);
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
  // The first repetition in source order is the one reported: sort by
  // text, then by position, and look at each run of equal names.
  const TokenBuffer& tokens = p.tokens();
  std::vector<uint32_t> sorted = listed;
  std::sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) {
    if (ident_less(tokens, a, b)) return true;
    if (ident_less(tokens, b, a)) return false;
    return a < b;
  });
  std::optional<uint32_t> repeated;
  for (size_t i = 1; i < sorted.size(); ++i) {
    bool same = !ident_less(tokens, sorted[i - 1], sorted[i]);
    if (same && (!repeated || sorted[i] < *repeated)) repeated = sorted[i];
  }
  if (repeated) {
    SpanId s = tokens[*repeated].span;
    p.fail_at(std::string(attr_messages::kSkipTwice), s, s);
    return std::nullopt;
  }
  Skips out;
  out.idents = std::move(listed);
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
