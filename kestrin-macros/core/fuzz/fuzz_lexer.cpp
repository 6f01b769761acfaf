// Any byte sequence: the lexer returns tokens or one error, never crashes,
// and what it returns is well formed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/fuzz_checks.h"
#include "tokens/lexer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kestrin::SpanTable spans;
  kestrin::LexResult r = kestrin::lex(text, spans);
  if (!r.error) kestrin::fuzz::check_well_formed(r.tokens, spans.size());
  return 0;
}
