// `skip(...)`: the set of skipped parameter names.
#include "attr/args.h"
#include "args_fixture.h"

namespace kestrin::testing {
namespace {

// Names are compared as written, including case and the raw prefix: after `skip(r#type)` the set
// holds `r#type` but not `type`.
TEST(SkipsTest, ListsAndMembership) {
  struct Case {
    const char* args;
    std::vector<std::string> in;
    std::vector<std::string> out;
  } cases[] = {
      {"skip()", {}, {"a"}},
      {"skip(self)", {"self"}, {"Self", "a"}},
      {"skip(self, a,)", {"self", "a"}, {"b"}},
      {"skip(r#type, _x)", {"r#type", "_x"}, {"type", "x"}},
  };
  for (const Case& c : cases) {
    ParsedArgs parsed(c.args);
    const Skips& s = parsed.args().skipped_params;
    // The size is checked too, so a trailing comma cannot add an entry unnoticed.
    EXPECT_EQ(s.idents.size(), c.in.size()) << c.args;
    for (const std::string& name : c.in)
      EXPECT_TRUE(s.contains(parsed.tokens(), name)) << c.args << " " << name;
    for (const std::string& name : c.out)
      EXPECT_FALSE(s.contains(parsed.tokens(), name)) << c.args << " " << name;
  }
}

TEST(SkipsTest, Errors) {
  // A repetition is reported at the second occurrence, and only the first repeated name counts:
  // `skip(a, b, a, b)` points at the second `a`. In `skip(a, a, 1)` the syntax error at `1` comes
  // before the repeated `a`.
  expect_errors({
      {R"(skip(a, b, a))",
       R"(           ^)", "tried to skip the same field twice"},
      {R"(skip(a, b, a, b))",
       R"(           ^)", "tried to skip the same field twice"},
      // The whole list is read before repetitions are looked for.
      {R"(skip(a, a, 1))",
       R"(           ^)", "expected identifier"},
      {R"(skip(a b))",
       R"(       ^)", "expected `,`"},
      {R"(skip(1))",
       R"(     ^)", "expected identifier"},
      {R"(skip(a, ,))",
       R"(        ^)", "expected identifier"},
      {R"(skip)", "", "expected parentheses"},
      {R"(skip = a)",
       R"(     ^)", "expected parentheses"},
  });
}

}  // namespace
}  // namespace kestrin::testing
