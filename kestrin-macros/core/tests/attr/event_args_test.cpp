// The options of `err` and `ret`.
#include "attr/args.h"
#include "args_fixture.h"

namespace kestrin::testing {
namespace {

// Parses each row's argument list on its own, then checks that the named event is present, the
// other is absent, and its format mode and level match the row. `err name = x` shows that a
// following argument is not read as an option.
TEST(EventArgsTest, Options) {
  struct Case {
    const char* args;
    bool is_err;            // which event the options belong to
    // Written as Rust text: levels given by name or number come out as a full path, so both
    // `"warn"` and `4` give `::kestrin::Level::WARN`, while a path such as `my::LEVEL` is emitted
    // as written.
    const char* level;      // emitted event level; "" when absent
    FormatMode mode;
  } cases[] = {
      {"err", true, "", FormatMode::Unset},
      {"ret()", false, "", FormatMode::Unset},
      {"err name = x", true, "", FormatMode::Unset},
      {"err(Debug)", true, "", FormatMode::ViaDebug},
      {"ret(Display)", false, "", FormatMode::ViaDisplay},
      {R"(err(level = "warn", Debug))", true, "::kestrin::Level::WARN",
       FormatMode::ViaDebug},
      {"err(Debug, level = 4)", true, "::kestrin::Level::WARN",
       FormatMode::ViaDebug},
      {R"(ret(level = "info",))", false, "::kestrin::Level::INFO",
       FormatMode::Unset},
      {"err(, Debug)", true, "", FormatMode::ViaDebug},
      {"ret(level = my::LEVEL)", false, "my::LEVEL", FormatMode::Unset},
  };
  for (const Case& c : cases) {
    ParsedArgs parsed(c.args);
    const InstrumentArgs& a = parsed.args();
    const Opt<EventArgs>& event = c.is_err ? a.err_event : a.ret_event;
    // Fatal because the checks below dereference `event`; a failure here also ends the loop,
    // leaving later rows unchecked.
    ASSERT_TRUE(event) << c.args;
    EXPECT_FALSE(c.is_err ? a.ret_event : a.err_event) << c.args;
    EXPECT_EQ(event->format_mode, c.mode) << c.args;
    std::string level = event->event_level
        ? parsed.emitted([&](TokenBuilder& b) { event->event_level->emit(a, b); })
        : "";
    // `*c.level` is the first character, zero for `""`, so such a row requires that no level was
    // set. Other rows go through `render` so that both sides have the same token spacing.
    EXPECT_EQ(level, *c.level ? render(c.level) : "") << c.args;
  }
}

TEST(EventArgsTest, LevelFallsBackToTheCallersDefault) {
  ParsedArgs parsed("err, ret(level = 1)");
  const InstrumentArgs& a = parsed.args();
  // Differs from the explicit level 1, TRACE, so the test can tell a fallback from a level that
  // was written out.
  Level fallback = Level::of(Level::Kind::ERROR);
  EXPECT_EQ(a.err_event->level(fallback).kind, Level::Kind::ERROR);
  EXPECT_EQ(a.ret_event->level(fallback).kind, Level::Kind::TRACE);
}

TEST(EventArgsTest, Errors) {
  constexpr const char* kFormat =
      "unknown event formatting mode, expected either `Debug` or `Display`";
  // Once a format is read, the second option cannot be another word or empty: `err(Debug,)` fails
  // at its `)`, column 11, though `ret(level = "info",)` parses.
  expect_errors({
      {R"(err(debug))",
       R"(    ^)", kFormat},
      {R"(ret(Display, Debugs))",
       R"(             ^)", "expected only a single format argument"},
      {R"(err(Debug, Display))",
       R"(           ^)", "expected only a single format argument"},
      {R"(err(Debug,))",
       R"(          ^)", "expected only a single format argument"},
      {R"(err(level = "warn", level = "info"))",
       R"(                    ^)", "expected only a single `level` argument"},
      {R"(err(Debug level = "info"))",
       R"(          ^)", "expected `,` or `)`"},
      {R"(err("Debug"))",
       R"(    ^)", "expected `,` or `)`"},
      // A Rust keyword is not an identifier, so it is no option either.
      {R"(ret(self))",
       R"(    ^)", "expected `,` or `)`"},
      {R"(err(level))",
       R"(         ^)", "expected `=`"},
      // At most two options are read.
      {R"(err(Debug, level = "info", extra))",
       R"(                         ^)", "unexpected token, expected `)`"},
      {R"(ret(Debug, level = "info",))",
       R"(                         ^)", "unexpected token, expected `)`"},
      {R"(ret(, , Debug))",
       R"(      ^)", "unexpected token, expected `)`"},
  });
}

}  // namespace
}  // namespace kestrin::testing
