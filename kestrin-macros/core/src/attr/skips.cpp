// Skip lists: `skip(a, b, self)`.
#include <algorithm>

#include "attr/arg_parser.h"
#include "attr/keywords.h"
#include "attr/messages.h"
#include "base/sort.h"

namespace kestrin {
namespace {

// Identifiers compare by their printed text (`r#a` is not `a`): the
// identifier's text, after `r#` when it is raw.
int compare_printed(bool a_raw, std::string_view a, bool b_raw,
                    std::string_view b) {
  auto at = [](bool raw, std::string_view text, size_t i) -> int {
    size_t prefix = raw ? 2 : 0;
    if (i < prefix) return "r#"[i];
    i -= prefix;
    return i < text.size() ? static_cast<unsigned char>(text[i]) : -1;
  };
  size_t n = std::max(a.size() + (a_raw ? 2 : 0), b.size() + (b_raw ? 2 : 0));
  for (size_t i = 0; i < n; ++i) {
    int x = at(a_raw, a, i), y = at(b_raw, b, i);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

bool ident_less(const TokenBuffer& tokens, uint32_t a, uint32_t b) {
  return compare_printed(tokens[a].raw, tokens.text(a), tokens[b].raw,
                         tokens.text(b)) < 0;
}

}  // namespace

// skips := "skip" "(" (any_ident ("," any_ident)* ","?)? ")"
//
// The whole list is read before repetitions are looked for, so a syntax
// error anywhere in it comes first.
Opt<Skips> parse_skips(ArgParser& ap) {
  Parser& p = ap.p();
  if (!p.expect_keyword(kw::skip) || !ap.enter(Delimiter::Paren))
    return none;
  Vec<uint32_t> listed;
  while (!p.at_end()) {
    uint32_t groups = ap.enter_fragments();
    listed.push_back(p.pos());
    if (p.parse_name_any() == kNoNode) return none;
    ap.leave_fragments(groups);
    if (p.at_end()) break;
    if (!p.expect_punct(",")) return none;
  }
  ap.leave();
  // The first repetition in source order is the one reported: sort by
  // text, then by position, and look at each run of equal names.
  const TokenBuffer& tokens = p.tokens();
  Vec<uint32_t> sorted = listed;
  heap_sort(sorted.data(), sorted.size(), [&](uint32_t a, uint32_t b) {
    if (ident_less(tokens, a, b)) return true;
    if (ident_less(tokens, b, a)) return false;
    return a < b;
  });
  Opt<uint32_t> repeated;
  for (size_t i = 1; i < sorted.size(); ++i) {
    bool same = !ident_less(tokens, sorted[i - 1], sorted[i]);
    if (same && (!repeated || sorted[i] < *repeated)) repeated = sorted[i];
  }
  if (repeated) {
    SpanId s = tokens[*repeated].span;
    p.fail_at(attr_messages::kSkipTwice, s, s);
    return none;
  }
  Skips out;
  out.idents = std::move(listed);
  out.sorted = std::move(sorted);
  return out;
}

bool Skips::contains(const TokenBuffer& tokens, std::string_view text) const {
  auto at = std::lower_bound(
      sorted.begin(), sorted.end(), text, [&](uint32_t ident, std::string_view t) {
        return compare_printed(tokens[ident].raw, tokens.text(ident), false, t) < 0;
      });
  return at != sorted.end() &&
         compare_printed(tokens[*at].raw, tokens.text(*at), false, text) == 0;
}

}  // namespace kestrin
