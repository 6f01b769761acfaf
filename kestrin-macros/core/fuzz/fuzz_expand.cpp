// The whole expansion: the input is split at the first "\n@@\n" into the
// attribute's arguments and the item, each lexed as Rust text. The
// expansion always returns well-formed tokens whose spans are handles of
// the inputs; when the arguments fail to parse, the output is exactly one
// compile error.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_checks.h"
#include "lib/entry.h"
#include "tokens/lexer.h"

namespace {

size_t count_compile_errors(const kestrin::TokenBuffer& t) {
  size_t n = 0;
  for (uint32_t i = 0; i + 1 < t.size(); ++i)
    if (t.is_ident(i, "compile_error") && t.is_punct(i + 1, '!')) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t at = input.find("\n@@\n");
  std::string_view args_text = at == std::string_view::npos ? "" : input.substr(0, at);
  std::string_view item_text =
      at == std::string_view::npos ? input : input.substr(at + 4);

  kestrin::SpanTable spans;
  kestrin::LexResult args = kestrin::lex(args_text, spans);
  kestrin::LexResult item = kestrin::lex(item_text, spans);
  if (args.error || item.error) return 0;

  kestrin::TokenBuffer out = kestrin::instrument(args.tokens, item.tokens);
  kestrin::fuzz::check_well_formed(out, spans.size());

  // Did the arguments parse? Re-run the expansion on a trivial function:
  // with bad arguments the output is the one argument error, nothing more.
  kestrin::SpanTable probe_spans;
  kestrin::LexResult probe = kestrin::lex("fn probe() {}", probe_spans);
  kestrin::TokenBuffer probe_out = kestrin::instrument(args.tokens, probe.tokens);
  bool emitted_fn = false;
  for (uint32_t i = 0; i + 1 < probe_out.size(); ++i)
    if (probe_out.is_ident(i, "fn") && probe_out.is_ident(i + 1, "probe"))
      emitted_fn = true;
  if (!emitted_fn && count_compile_errors(probe_out) != 1)
    kestrin::fuzz::violated("failed argument parse without exactly one error");
  return 0;
}
