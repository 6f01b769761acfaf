// Inputs the fuzz targets found, reduced. Each failed before its fix.
#include <gtest/gtest.h>

#include <string>

#include "adversarial.h"
#include "lib/entry.h"
#include "syntax/parser.h"

namespace kestrin::adversarial {
namespace {

// "" when `text` parses as a source file, else the error.
std::string parse_error(const TokenBuffer& t) {
  SyntaxTree tree(t);
  Parser p(t, 0, t.size(), tree);
  if (p.parse_source_file() != kNoNode) return "";
  return p.error() ? p.error()->message : "failed without an error";
}

// A statement that starts with a keyword and then an absolute macro path
// was read as the macro call `if::a!(x)` and failed at the keyword. The
// expansion writes `if ::kestrin::level_enabled!(...)`, so no expansion
// parsed back.
TEST(FuzzFindings, KeywordThenAbsoluteMacroPathIsNoMacroCall) {
  for (const char* body : {"if ::a!(x) {}", "while ::a::b!(x) {}",
                           "match ::a!() { _ => {} }", "if !::a!() {} else {}",
                           "return ::a!();", "let _ = if ::a!() {} else {};"}) {
    SpanTable spans;
    EXPECT_EQ(parse_error(lex_ok(std::string("fn f() { ") + body + " }", spans)), "")
        << body;
  }
}

// The expansion of a complete function is Rust that parses, also when the
// span is replaced by the error for a skipped parameter that does not
// exist (that error sits inside a complete function, as the one error).
TEST(FuzzFindings, ExpansionsParse) {
  struct Case {
    const char* args;
    const char* item;
    size_t errors;
  } cases[] = {
      {"level = 5", "fn max_value() -> Self { u8::MAX }", 0},
      {"skip(self)", "pub fn f(a: u32, b: u32) -> u32 { a + b }", 1},
      {"err, ret", "async fn f(a: u8) -> Result<u8, ()> { Ok(a) }", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    SpanTable spans;
    TokenBuffer args = lex_ok(c.args, spans);
    TokenBuffer item = lex_ok(c.item, spans);
    TokenBuffer out = instrument(args, item);
    EXPECT_EQ(checks::count_compile_errors(out), c.errors);
    EXPECT_EQ(parse_error(out), "") << to_string(out);
  }
}

// Allocation: appending a body statement by statement reserved exactly
// what each append needed, so a million-token body took quadratic time
// (ExpandAdversarial.MillionTokenBody). Appends keep amortised growth.
TEST(FuzzFindings, AppendsGrowGeometrically) {
  SpanTable spans;
  TokenBuffer stmt = lex_ok("x += 1;", spans);
  TokenBuffer out;
  size_t reallocations = 0;
  const Token* data = nullptr;
  for (int i = 0; i < 100000; ++i) {
    out.append(stmt);
    if (out.tokens().data() != data) {
      ++reallocations;
      data = out.tokens().data();
    }
  }
  EXPECT_LT(reallocations, 64u);
}

}  // namespace
}  // namespace kestrin::adversarial
