#include "expand/body_scan.h"

#include <string_view>

namespace kestrin {
namespace {

// Standard macros that never expand to `return`, `?` or `.await` of their
// own: only their arguments can, and those are scanned.
constexpr std::string_view kPlainMacros[] = {
    "assert",        "assert_eq",    "assert_ne",     "column",
    "concat",        "dbg",          "debug_assert",  "debug_assert_eq",
    "debug_assert_ne", "env",        "eprint",        "eprintln",
    "file",          "format",       "format_args",   "line",
    "matches",       "module_path",  "option_env",    "panic",
    "print",         "println",      "stringify",     "todo",
    "unimplemented", "unreachable",  "vec",           "write",
    "writeln",
};

bool plain_macro(std::string_view name) {
  for (std::string_view m : kPlainMacros)
    if (m == name) return true;
  return false;
}

}  // namespace

ExitScan scan_exits(const TokenBuffer& tokens, uint32_t begin, uint32_t end,
                    bool await_counts) {
  ExitScan scan;
  for (uint32_t i = begin; i < end; ++i) {
    const Token& t = tokens[i];
    if (t.kind == TokenKind::Punct && t.punct == '?') scan.other = true;
    if (t.kind != TokenKind::Ident || t.raw) continue;
    std::string_view name = tokens.text(t);
    if (name == "return") ++scan.returns;
    if (await_counts && name == "await" && i > begin && tokens.is_punct(i - 1, '.'))
      scan.other = true;
    bool macro_call = i + 2 < end && tokens.is_punct(i + 1, '!') &&
                      tokens[i + 2].kind == TokenKind::Open;
    // A path-qualified macro may be anyone's.
    bool qualified = i > begin && tokens.is_punct(i - 1, ':');
    if (macro_call && (qualified || !plain_macro(name))) scan.other = true;
  }
  return scan;
}

bool may_await(const TokenBuffer& tokens, uint32_t begin, uint32_t end) {
  for (uint32_t i = begin; i < end; ++i) {
    const Token& t = tokens[i];
    if (t.kind != TokenKind::Ident || t.raw) continue;
    std::string_view name = tokens.text(t);
    if (name == "await" && i > begin && tokens.is_punct(i - 1, '.')) return true;
    bool macro_call = i + 2 < end && tokens.is_punct(i + 1, '!') &&
                      tokens[i + 2].kind == TokenKind::Open;
    bool qualified = i > begin && tokens.is_punct(i - 1, ':');
    if (macro_call && (qualified || !plain_macro(name))) return true;
  }
  return false;
}

bool may_leave_early(const TokenBuffer& tokens, uint32_t begin, uint32_t end,
                     bool await_counts) {
  ExitScan scan = scan_exits(tokens, begin, end, await_counts);
  return scan.returns > 0 || scan.other;
}

}  // namespace kestrin
