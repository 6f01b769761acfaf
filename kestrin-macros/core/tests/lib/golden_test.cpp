// Whole-file expansions compared with the goldens under data/golden, as
// tokens. KESTRIN_REGENERATE_GOLDEN=1 rewrites the goldens from the
// current output.
#include "lib/expand_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tokens/lexer.h"

namespace kestrin {
namespace {

// A file that cannot be opened gives an empty string, just like an empty file. The golden test
// therefore asserts that its input is not empty.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The parameter is a base name: `signatures` reads `signatures.rs` and compares with
// `signatures.expanded.rs`.
class GoldenTest : public ::testing::TestWithParam<const char*> {};

TEST_P(GoldenTest, ExpansionMatchesGolden) {
  const std::string dir = std::string(KESTRIN_TEST_DATA) + "/golden/";
  const std::string input = read(dir + GetParam() + ".rs");
  ASSERT_FALSE(input.empty()) << GetParam();
  std::string error;
  std::string actual = expand_source_file(input, &error);
  ASSERT_EQ(error, "");
  const std::string golden_path = dir + GetParam() + ".expanded.rs";
  const char* regen = std::getenv("KESTRIN_REGENERATE_GOLDEN");
  // This comes after the error check, so a failed expansion cannot overwrite a golden. The
  // temporary stream is closed at the end of its statement, and the skip then leaves the test
  // before the comparison.
  if (regen != nullptr && std::string(regen) == "1") {
    std::ofstream(golden_path, std::ios::binary) << actual;
    GTEST_SKIP() << "regenerated " << golden_path;
  }
  // Both texts are lexed into one span table. Comparing tokens rather than characters lets layout
  // differ between golden and output without failing the test.
  SpanTable spans;
  LexResult want = lex(read(golden_path), spans);
  LexResult got = lex(actual, spans);
  ASSERT_FALSE(want.error.has_value()) << golden_path;
  ASSERT_FALSE(got.error.has_value());
  EXPECT_TRUE(tokens_equal(want.tokens, 0, want.tokens.size(), got.tokens, 0,
                           got.tokens.size()))
      << "expected:\n" << read(golden_path) << "\nactual:\n" << actual;
}

INSTANTIATE_TEST_SUITE_P(Files, GoldenTest,
                         ::testing::Values("sync_forms", "async_forms",
                                           "signatures"));

TEST(ExpandFileTest, NestedAndQualifiedAttributesAreExpanded) {
  std::string error;
  std::string out = expand_source_file(
      "mod m { fn outer() { #[kestrin::instrument] fn inner() {} } "
      "#[other] #[instrument::nope] fn left() {} }",
      &error);
  EXPECT_EQ(error, "");
  // The function's name as a quoted string is the sign of instrumentation. `inner` has it although
  // it is nested in a module and a function; `outer` has no attribute, and the path on `left`
  // merely starts with `instrument`, so that attribute must survive unchanged.
  EXPECT_NE(out.find("\"inner\""), std::string::npos) << out;
  EXPECT_EQ(out.find("\"outer\""), std::string::npos);
  EXPECT_EQ(out.find("\"left\""), std::string::npos);
  EXPECT_NE(out.find("#[instrument::nope]"), std::string::npos);
}

TEST(ExpandFileTest, ParseErrorsNameTheirPosition) {
  std::string error;
  // A failed parse returns an empty string and fills `error`. The broken `struct` is on the second
  // line, hence the `2:` prefix; the column is left open.
  EXPECT_EQ(expand_source_file("fn f() {}\nstruct {", &error), "");
  EXPECT_EQ(error.rfind("2:", 0), 0u) << error;
}

}  // namespace
}  // namespace kestrin
