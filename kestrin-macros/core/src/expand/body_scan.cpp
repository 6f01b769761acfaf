#include "expand/body_scan.h"

#include <string_view>

#include "syntax/parser.h"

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

// Exact match; a name missing from the list counts as a possible exit.
bool plain_macro(std::string_view name) {
  for (std::string_view m : kPlainMacros)
    if (m == name) return true;
  return false;
}

bool is_std_crate(std::string_view name) {
  return name == "std" || name == "core" || name == "alloc";
}

// Whether the macro name at `i` is written `::std::NAME` (or `::core::`,
// `::alloc::`), a path from the root to the standard library that no item
// of the crate can take over. A bare name proves nothing: a `macro_rules!`
// of the crate, or a `use` of someone's macro, shadows even the prelude's
// `assert!` or `line!`, and what it expands to is out of sight here.
bool rooted_in_std(const TokenBuffer& tokens, uint32_t begin, uint32_t i) {
  // `:` `:` crate `:` `:` NAME
  if (i < begin + 5) return false;
  if (!tokens.is_punct(i - 1, ':') || !tokens.is_punct(i - 2, ':') ||
      !tokens.is_punct(i - 4, ':') || !tokens.is_punct(i - 5, ':'))
    return false;
  const Token& krate = tokens[i - 3];
  if (krate.kind != TokenKind::Ident || krate.raw ||
      !is_std_crate(tokens.text(krate)))
    return false;
  // The leading `::` starts the path: nothing before it continues one
  // (`a::std::..`, `<T>::std::..`, `x::::`). A keyword before it, as in
  // `return ::std::..`, ends no path.
  if (i == begin + 5) return true;
  const Token& before = tokens[i - 6];
  if (before.kind == TokenKind::Punct)
    return before.punct != ':' && before.punct != '>';
  if (before.kind != TokenKind::Ident) return true;
  std::string_view word = tokens.text(before);
  return !before.raw && is_keyword(word) && word != "self" &&
         word != "super" && word != "crate" && word != "Self";
}

// Whether the macro call named at token i may expand to anything at all (a
// `return`, a `?`, an `.await`): every one but a plain macro of the
// standard library called by its path from the root, or, when
// `trust_bare_std`, also by its bare name.
bool opaque_macro(const TokenBuffer& tokens, uint32_t begin, uint32_t i,
                  bool trust_bare_std) {
  if (!plain_macro(tokens.text(i))) return true;
  if (trust_bare_std && !(i > begin && tokens.is_punct(i - 1, ':')))
    return false;
  return !rooted_in_std(tokens, begin, i);
}

}  // namespace

ExitScan scan_exits(const TokenBuffer& tokens, uint32_t begin, uint32_t end,
                    bool await_counts, bool trust_bare_std) {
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
    if (macro_call && opaque_macro(tokens, begin, i, trust_bare_std))
      scan.other = true;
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
    if (macro_call && opaque_macro(tokens, begin, i, false)) return true;
  }
  return false;
}

bool may_leave_early(const TokenBuffer& tokens, uint32_t begin, uint32_t end,
                     bool await_counts, bool trust_bare_std) {
  ExitScan scan = scan_exits(tokens, begin, end, await_counts, trust_bare_std);
  return scan.returns > 0 || scan.other;
}

}  // namespace kestrin
