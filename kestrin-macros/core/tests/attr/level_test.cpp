// `level = ...`: the three written forms, the errors, and the emission.
#include "attr/args.h"
#include "args_fixture.h"

namespace kestrin::testing {
namespace {

// Strings match a level name in any case, and integers count by value whatever their radix or
// suffix, so `0b101` is 5 and gives ERROR. A path is not interpreted: `Level::WARN` is recorded as
// UserPath, not WARN, and is emitted as written.
TEST(LevelTest, WrittenFormsAndTheirEmission) {
  struct Case {
    const char* args;
    Level::Kind kind;
    const char* emitted;
  } cases[] = {
      {R"(level = "trace")", Level::Kind::TRACE, "::kestrin::Level::TRACE"},
      {R"(level = "DeBuG")", Level::Kind::DEBUG, "::kestrin::Level::DEBUG"},
      {R"(level = "Info")", Level::Kind::INFO, "::kestrin::Level::INFO"},
      {R"(level = "INFO")", Level::Kind::INFO, "::kestrin::Level::INFO"},
      {R"(level = r"warn")", Level::Kind::WARN, "::kestrin::Level::WARN"},
      // The literal's value counts, not how it is written.
      {R"(level = "\x65rror")", Level::Kind::ERROR, "::kestrin::Level::ERROR"},
      {"level = 1", Level::Kind::TRACE, "::kestrin::Level::TRACE"},
      {"level = 2", Level::Kind::DEBUG, "::kestrin::Level::DEBUG"},
      {"level = 3", Level::Kind::INFO, "::kestrin::Level::INFO"},
      {"level = 0x3", Level::Kind::INFO, "::kestrin::Level::INFO"},
      {"level = 4u8", Level::Kind::WARN, "::kestrin::Level::WARN"},
      {"level = 0b101", Level::Kind::ERROR, "::kestrin::Level::ERROR"},
      {"level = Level::WARN", Level::Kind::UserPath, "Level::WARN"},
      {"level = MY_LEVEL", Level::Kind::UserPath, "MY_LEVEL"},
      {"level = kestrin::Level::DEBUG", Level::Kind::UserPath,
       "kestrin::Level::DEBUG"},
  };
  for (const Case& c : cases) {
    ParsedArgs parsed(c.args);
    const InstrumentArgs& a = parsed.args();
    EXPECT_EQ(a.level().kind, c.kind) << c.args;
    // Emission is checked beside the kind because only the named kinds are expanded to a full
    // `::kestrin::Level` path.
    EXPECT_EQ(parsed.emitted([&](TokenBuilder& b) { a.level().emit(a, b); }),
              render(c.emitted))
        << c.args;
  }
}

// Written tokens carry the call site; a user path keeps its own spans.
TEST(LevelTest, EmittedSpans) {
  ParsedArgs parsed("level = 5");
  TokenBuffer out;
  // Were emit() to rely on the builder's default span, the tokens would carry this one and the
  // loop below would fail.
  TokenBuilder b(out, SpanId{1});  // a builder whose own span is elsewhere
  parsed.args().level().emit(parsed.args(), b);
  // Three `::` make six tokens, and `kestrin`, `Level` and `ERROR` make the other three.
  ASSERT_EQ(out.size(), 9u);  // `::` is two tokens
  for (const Token& t : out.tokens()) EXPECT_EQ(t.span, kCallSite);

  ParsedArgs user("level = Level::WARN");
  TokenBuffer user_out;
  TokenBuilder ub(user_out);
  user.args().level().emit(user.args(), ub);
  // `Level`, two colons and `WARN`. No prefix is added to a user's path.
  ASSERT_EQ(user_out.size(), 4u);
  EXPECT_EQ(user.position(user_out[0].span), "1:9");
  // `Level` starts at column 9 and fills five columns, the colons take 14 and 15, and `WARN`
  // starts at 16.
  EXPECT_EQ(user.position(user_out[3].span), "1:16");
}

TEST(LevelTest, Errors) {
  // For a literal of an accepted kind whose value names no level.
  constexpr const char* kUnknown =
      "unknown verbosity level, expected one of \"trace\", \"debug\", "
      "\"info\", \"warn\", or \"error\", or a number 1-5";
  // For a value that starts with any other token. `self`, `super`, `crate` and a leading `::` are
  // refused here, although a path starting with a plain identifier is accepted.
  constexpr const char* kKinds =
      "expected one of: string literal, integer literal, identifier";
  // An integer too large for 64 bits, such as 18446744073709551616, is reported as an unknown
  // level like 0 or 6, with no overflow message of its own.
  expect_errors({
      // Unknown levels are reported at the token after the literal.
      {R"(level = "warning", name = "x")",
       R"(                 ^)", kUnknown},
      {R"(level = "inf" skip_all)",
       R"(              ^)", kUnknown},
      {R"(level = 0,)",
       R"(         ^)", kUnknown},
      {R"(level = "verbose")", "", kUnknown},
      {R"(level = 6)", "", kUnknown},
      {R"(level = 18446744073709551616)", "", kUnknown},
      {R"(err(level = "verbose"))",
       R"(                     ^)", kUnknown},
      // Values of another kind.
      {R"(level = self::X)",
       R"(        ^)", kKinds},
      {R"(level = super::X)",
       R"(        ^)", kKinds},
      {R"(level = crate::X)",
       R"(        ^)", kKinds},
      {R"(level = ::kestrin::Level::INFO)",
       R"(        ^)", kKinds},
      {R"(level = -1)",
       R"(        ^)", kKinds},
      {R"(level = 3.0)",
       R"(        ^)", kKinds},
      {R"(level = b"info")",
       R"(        ^)", kKinds},
      {R"(level =)", "", kKinds},
  });
}

// The literal's text is read as an integer and compared with `n`, so radix, underscores and suffix
// do not matter, and a float such as `1.0` never equals 1. The range 1 to 5 plays no part: `0`
// matches 0. The last two cases sit on either side of the 64-bit limit; the larger must not wrap
// round and match 0.
TEST(LevelTest, IsLevelReadsTheLiteralsValue) {
  struct Case {
    const char* literal;
    uint64_t n;
    bool expected;
  } cases[] = {
      {"3", 3, true},          {"0x3", 3, true},   {"3_u64", 3, true},
      {"3", 4, false},         {"0", 0, true},     {"1.0", 1, false},
      {"18446744073709551615", UINT64_MAX, true},
      {"18446744073709551616", 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_level(c.literal, c.n), c.expected) << c.literal;
}

}  // namespace
}  // namespace kestrin::testing
