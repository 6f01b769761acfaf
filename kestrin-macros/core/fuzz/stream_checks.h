// Structural checks on token streams, shared by the fuzz targets (which
// abort on a violation) and the adversarial tests (which report it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tokens/token.h"

namespace kestrin::checks {

// Empty when `t` is well formed: every Open and Close pair up, mutually,
// and properly nested; every span handle (token and group) is below
// `span_count` (a handle of the call site at another span counts by the
// handle it is at); identifier and literal text is non-empty. Otherwise the
// first violation, with the token index.
inline std::string malformation(const TokenBuffer& t, size_t span_count) {
  std::vector<uint32_t> open;
  auto at = [](const char* what, uint32_t i) {
    return std::string(what) + " at token " + std::to_string(i);
  };
  for (uint32_t i = 0; i < t.size(); ++i) {
    const Token& tok = t[i];
    if ((tok.span.value & ~kCallSiteAtBit) >= span_count)
      return at("span handle out of range", i);
    switch (tok.kind) {
      case TokenKind::Open:
        if ((tok.group_span.value & ~kCallSiteAtBit) >= span_count)
          return at("group span handle out of range", i);
        if (tok.match <= i || tok.match >= t.size())
          return at("open with a bad match", i);
        open.push_back(i);
        break;
      case TokenKind::Close:
        if (open.empty() || open.back() != tok.match)
          return at("unbalanced close", i);
        if (t[tok.match].match != i) return at("group match not mutual", i);
        if (t[tok.match].delim != tok.delim)
          return at("close delimiter differs from its open", i);
        open.pop_back();
        break;
      case TokenKind::Ident:
      case TokenKind::Literal:
        if (tok.text_len == 0) return at("empty identifier or literal", i);
        break;
      case TokenKind::Punct:
        break;
    }
  }
  if (!open.empty()) return at("unclosed group", open.back());
  return std::string();
}

// Every `compile_error ! (...)` / `compile_error ! {...}` invocation.
inline size_t count_compile_errors(const TokenBuffer& t) {
  size_t n = 0;
  for (uint32_t i = 0; i + 2 < t.size(); ++i)
    if (t.is_ident(i, "compile_error") && t.is_punct(i + 1, '!') &&
        t[i + 2].kind == TokenKind::Open)
      ++n;
  return n;
}

// Does `out` hold, somewhere, a group equal (spans aside) to the group
// that opens at `open` in `in`? Only groups of the same length are
// compared, so a deep nest costs no more than its length.
inline bool contains_group(const TokenBuffer& out, const TokenBuffer& in,
                           uint32_t open) {
  uint32_t len = in[open].match - open;
  for (uint32_t i = 0; i < out.size(); ++i) {
    if (out[i].kind != TokenKind::Open || out[i].match - i != len) continue;
    if (tokens_equal(out, i, out[i].match + 1, in, open, in[open].match + 1))
      return true;
  }
  return false;
}

}  // namespace kestrin::checks
