// Any byte sequence: the lexer returns well-formed tokens or one error,
// never crashes; and rendering what it returns as text lexes back to the
// same tokens (spacing included), which holds doc comments, raw strings,
// lifetimes and joint punctuation to the compiler's reading.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_checks.h"
#include "tokens/lexer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kestrin::SpanTable spans;
  kestrin::LexResult r = kestrin::lex(text, spans);
  if (r.error) {
    if (r.error->message.empty()) kestrin::fuzz::violated("empty lex error");
    return 0;
  }
  kestrin::fuzz::check_well_formed(r.tokens, spans.size());
  std::string rendered = kestrin::to_string(r.tokens);
  kestrin::SpanTable spans2;
  kestrin::LexResult again = kestrin::lex(rendered, spans2);
  if (again.error)
    kestrin::fuzz::violated("rendered tokens do not lex: " + again.error->message +
                            " in: " + rendered.substr(0, 200));
  if (!kestrin::tokens_equal(again.tokens, 0, again.tokens.size(), r.tokens, 0,
                             r.tokens.size()))
    kestrin::fuzz::violated("lex(render(lex(text))) != lex(text): " +
                            rendered.substr(0, 200));
  return 0;
}
