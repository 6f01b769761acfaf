// Help lines: a misspelled keyword or skipped name, and what a value may
// be. Each follows its message after a newline; the message and its
// position stay as they are.
#include "attr/suggest.h"

#include "args_fixture.h"
#include "../expand/expand_fixture.h"

namespace kestrin::testing {
namespace {

// An exact match gives an empty result, since there is nothing to correct, and a difference in
// case alone still finds the name.
TEST(HelpLines, NearestNameIsAMisspelling) {
  const Vec<std::string_view> words = {"level", "skip", "skip_all",
                                               "fields", "password"};
  struct Case {
    const char* word;
    // Empty when no name is close enough to suggest.
    const char* near;
  };
  // How far a word may stray depends on its length. `passwd` lacks two letters of `password` and
  // is still matched, while `lvl` lacks two of `level` and is refused, as is `sk` for `skip`. Two
  // swapped letters, as in `levle`, are near enough.
  for (const Case& c : {Case{"levle", "level"}, Case{"Level", "level"},
                        Case{"feilds", "fields"}, Case{"skipall", "skip_all"},
                        Case{"skp", "skip"}, Case{"pasword", "password"},
                        Case{"level", ""}, Case{"lvl", ""}, Case{"sk", ""},
                        Case{"target", ""}, Case{"passwd", "password"},
                        Case{"pass", ""}}) {
    EXPECT_EQ(nearest_name(c.word, words), c.near) << c.word;
  }
}

TEST(HelpLines, ArgumentMessagesAndTheirHelp) {
  struct Case {
    const char* args;
    // The caret's column is the expected error position. For `target` and `name` it is the value
    // itself; for a level it is the token after the value, the `,` or `)`, although the help
    // quotes the value.
    const char* at;
    const char* message;
  };
  const Case cases[] = {
      {"target = 5", "         ^",
       "expected identifier\nhelp: `target` takes a string literal or an "
       "identifier, such as `target = \"name\"`"},
      {"name = [x]", "       ^",
       "expected identifier\nhelp: `name` takes a string literal or an "
       "identifier, such as `name = \"name\"`"},
      // A keyword: the message names it, no help.
      {"name = self", "       ^", "expected identifier, found keyword `self`"},
      {"level = \"verbose\", ret", "                 ^",
       "unknown verbosity level, expected one of \"trace\", \"debug\", "
       "\"info\", \"warn\", or \"error\", or a number 1-5\nhelp: "
       "`\"verbose\"` is not a level: write a level name such as \"debug\", "
       "a number 1-5, or a path such as `kestrin::Level::DEBUG`"},
      {"err(level = 9)", "             ^",
       "unknown verbosity level, expected one of \"trace\", \"debug\", "
       "\"info\", \"warn\", or \"error\", or a number 1-5\nhelp: `9` is not a "
       "level: write a level name such as \"debug\", a number 1-5, or a path "
       "such as `kestrin::Level::DEBUG`"},
  };
  for (const Case& c : cases) {
    ParsedArgs parsed(c.args);
    // The whole text is compared, so a changed message, a moved position or an unexpected help
    // line each fail the case.
    EXPECT_EQ(parsed.outcome(), caret_position(c.at) + " " + c.message)
        << c.args;
  }
}

// An unknown keyword does not end parsing: its `= value` or parenthesised list is passed over, and
// the arguments after it are still checked.
TEST(HelpLines, MisspelledKeywordWarning) {
  ParsedArgs parsed("levle = \"debug\", skipp(a), Skip_All, bogus");
  const InstrumentArgs& a = parsed.args();
  std::vector<std::string> helps;
  for (const ParseError& w : a.deferred_warnings) {
    size_t nl = w.message.find('\n');
    // Without a newline there is no help, so `bogus` leaves just its position and a trailing
    // space, `1:38 `.
    helps.push_back(parsed.position(w.span) + " " +
                    (nl == std::string::npos ? "" : w.message.substr(nl + 1)));
  }
  // One warning per argument, at its key; the value of the misspelt
  // `level` names nothing.
  EXPECT_EQ(helps, (std::vector<std::string>{
                       "1:1 help: did you mean `level`",
                       "1:18 help: did you mean `skip`",
                       "1:28 help: did you mean `skip_all`", "1:38 "}));
  EXPECT_FALSE(a.span_name);
}

TEST(HelpLines, MisspelledSkipName) {
  Expansion e("skip(pasword)", "fn login(user: &str, password: &str) {}");
  // The message sits inside a string literal of the generated code, so its newline appears as the
  // escape `\n`.
  EXPECT_TRUE(e.contains(
      "compile_error!(\"attempting to skip non-existent parameter\\nhelp: did "
      "you mean `password`\")"))
      << e.text();
  // The error points at the name within `skip(...)`, column 6 of the arguments, not at the
  // function.
  EXPECT_EQ(e.where_token(e.find("compile_error")), "args 1:6");
  Expansion far("skip(other)", "fn login(user: &str, password: &str) {}");
  // The closing quote directly after the message proves that no help follows.
  EXPECT_TRUE(far.contains(
      "compile_error!(\"attempting to skip non-existent parameter\")"));
}

}  // namespace
}  // namespace kestrin::testing
