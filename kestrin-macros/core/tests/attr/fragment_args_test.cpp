// Arguments handed over as `macro_rules!` fragments: each value, and the
// whole list, is read through the invisible group around it.
#include <gtest/gtest.h>

#include "attr/args.h"
#include "../syntax/fragment_text.h"

namespace kestrin::testing {
namespace {

// Lexes `text`, where `«` and `»` stand for the delimiters of an invisible group, and parses it as
// the attribute's arguments. The spans and tokens stay alive beside the result, since emission and
// error positions still need them.
struct FragmentArgs {
  explicit FragmentArgs(std::string_view text)
      : tokens(lex_with_groups(text, spans)),
        result(parse_instrument_args(tokens)) {}
  // Needs a successful parse: `result.args` is dereferenced unchecked, so tests assert it first.
  std::string emitted(const LitStrOrIdent& v) const {
    TokenBuffer out;
    TokenBuilder b(out);
    v.emit(*result.args, b);
    return to_string(out);
  }
  std::string level(const Level& l) const {
    TokenBuffer out;
    TokenBuilder b(out);
    l.emit(*result.args, b);
    return to_string(out);
  }
  // Gives "ok" or `line:column message`; the message may run over several lines when help follows
  // it.
  std::string error() const {
    if (!result.error) return "ok";
    SourcePos p = spans.at(result.error->span);
    return std::to_string(p.line) + ":" + std::to_string(p.column) + " " +
           result.error->message;
  }
  // The order of these members matters: they are initialized as declared, the lexer fills `spans`
  // while making `tokens`, and the parser then reads `tokens`.
  SpanTable spans;
  TokenBuffer tokens;
  ArgsParseResult result;
};

// Groups are placed around single values, around a name inside `skip`, and around whole `level =
// ...`, `Debug` and `x = 1` entries.
TEST(FragmentArgs, EveryValueReadsThroughItsGroup) {
  FragmentArgs a(
      R"(level = «"debug"», name = «"n"», target = «t», skip(«a», b), )"
      R"(ret(level = «4»), err(«level = kestrin::Level::WARN», «Debug»), )"
      R"(fields(«x = 1»))");
  ASSERT_TRUE(a.result.args) << a.error();
  const InstrumentArgs& r = *a.result.args;
  EXPECT_EQ(r.level().kind, Level::Kind::DEBUG);
  EXPECT_EQ(a.emitted(*r.span_name), "\"n\"");
  EXPECT_EQ(a.emitted(*r.span_target), "t");
  EXPECT_TRUE(r.skipped_params.contains(a.tokens, "a"));
  EXPECT_TRUE(r.skipped_params.contains(a.tokens, "b"));
  ASSERT_TRUE(r.ret_event && r.err_event);
  // The number 4 inside the group selects WARN, as it would without one.
  EXPECT_EQ(r.ret_event->event_level->kind, Level::Kind::WARN);
  // A path is emitted as the user wrote it, with no leading `::` added.
  EXPECT_EQ(a.level(*r.err_event->event_level), "kestrin :: Level :: WARN");
  EXPECT_EQ(r.err_event->format_mode, FormatMode::ViaDebug);
  ASSERT_TRUE(r.declared_fields);
  EXPECT_EQ(r.declared_fields->fields.size(), 1u);
  // Unrecognized input becomes a deferred warning and not an error, so a successful parse alone
  // would not show that each group was understood.
  EXPECT_TRUE(r.deferred_warnings.empty());
}

// Covers a number, a string in two nested groups, and a path. The first two become full
// `::kestrin::Level` paths; the third keeps its written tokens.
TEST(FragmentArgs, LevelFromEachFragmentKind) {
  struct Case {
    const char* args;
    const char* emitted;
  };
  for (const Case& c : {Case{"level = «2»", ":: kestrin :: Level :: DEBUG"},
                        Case{"level = ««\"Error\"»»", ":: kestrin :: Level :: ERROR"},
                        Case{"level = «Level::TRACE»", "Level :: TRACE"}}) {
    FragmentArgs a(c.args);
    ASSERT_TRUE(a.result.args) << c.args << ": " << a.error();
    EXPECT_EQ(a.level(*a.result.args->span_level), c.emitted) << c.args;
  }
}

// A `$m:meta`, a bare `$name` literal, or the whole list in one group.
TEST(FragmentArgs, ArgumentsInsideAGroup) {
  // One group may hold several arguments: `«level = 5, ret»` sets the level to ERROR and also
  // turns on the return event.
  FragmentArgs a(R"(«skip(a)», «"span"», «level = 5, ret»)");
  ASSERT_TRUE(a.result.args) << a.error();
  const InstrumentArgs& r = *a.result.args;
  EXPECT_TRUE(r.skipped_params.contains(a.tokens, "a"));
  EXPECT_EQ(a.emitted(*r.span_name), "\"span\"");
  EXPECT_EQ(r.level().kind, Level::Kind::ERROR);
  EXPECT_TRUE(r.ret_event);
}

TEST(FragmentArgs, ErrorsKeepTheirMessages) {
  struct Case {
    const char* args;
    const char* error;
  };
  // Columns count characters, with each group mark as one: in `name = «5»` the mark is at 8 and
  // the `5` at 9.
  for (const Case& c : {
           // After the literal: the group's end.
           Case{R"(level = «"verbose"»)", "1:19 unknown verbosity level, ..."},
           Case{"name = «5»", "1:9 expected identifier"},
           Case{"«skip(a)», skip(b)", "1:12 expected only a single `skip` argument"},
       }) {
    FragmentArgs a(c.args);
    std::string got = a.error();
    // Keeps the first line only, leaving out any help that follows the message.
    got = got.substr(0, got.find('\n'));
    std::string want = c.error;
    // A trailing `...` in the expected text asks for a prefix match: the actual message is cut to
    // the same length and given the same dots.
    if (want.size() > 3 && want.substr(want.size() - 3) == "...")
      got = got.substr(0, std::min(got.size(), want.size() - 3)) + "...";
    EXPECT_EQ(got, want) << c.args;
  }
}

}  // namespace
}  // namespace kestrin::testing
