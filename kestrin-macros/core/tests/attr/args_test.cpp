// The argument-list loop: order of alternatives, duplicates, commas,
// unrecognised input and the leftover rule.
#include <memory>

#include "attr/args.h"
#include "args_fixture.h"

namespace kestrin::testing {
namespace {

// Parses attribute argument text and checks what comes out: a filled record, a single error, or a
// record with warnings attached. ParsedArgs lexes and parses in its constructor, so a test only
// inspects the result through args(), outcome() or emitted(). Expected tokens pass through
// render(), so both sides share one lexer and printer and spacing in the literals does not matter.
// Failing input goes through expect_errors, where the column of a `^` gives the expected position.
// Unrecognised input does not fail the parse: it lands in deferred_warnings, whose first line must
// match the constant below.
constexpr const char* kExpectedArgument =
    "expected one of: `name`, string literal, `target`, `parent`, "
    "`follows_from`, `level`, `skip`, `skip_all`, `fields`, `err`, `ret`, "
    "`,`";

TEST(ArgsTest, EmptyListGivesTheEmptyRecord) {
  ParsedArgs parsed("");
  const InstrumentArgs& a = parsed.args();
  EXPECT_FALSE(a.span_level || a.span_name || a.span_target || a.parent_expr ||
               a.follows_from_expr || a.declared_fields || a.err_event ||
               a.ret_event);
  EXPECT_TRUE(a.skipped_params.empty());
  EXPECT_FALSE(a.skip_every_param);
  EXPECT_TRUE(a.deferred_warnings.empty());
  // The level field is unset here, so INFO comes from the accessor's fallback and not from a
  // stored value. The target below works the same way.
  EXPECT_EQ(a.level().kind, Level::Kind::INFO);
  EXPECT_EQ(parsed.emitted([&](TokenBuilder& b) { a.target(b); }),
            render("module_path!()"));
}

TEST(ArgsTest, EveryArgumentLandsInItsField) {
  // The two raw strings join into one argument list, in an order unlike that of the error text, so
  // no argument depends on its place.
  ParsedArgs parsed(
      R"(skip(a), fields(x = 1), err, ret(Debug), target = "t", )"
      R"(parent = p.id(), follows_from = f, name = n, level = 2)");
  const InstrumentArgs& a = parsed.args();
  auto emit = [&](auto&& fn) { return parsed.emitted(fn); };
  EXPECT_TRUE(a.skipped_params.contains(parsed.tokens(), "a"));
  ASSERT_TRUE(a.declared_fields);
  EXPECT_EQ(emit([&](TokenBuilder& b) { a.declared_fields->emit(a, b); }),
            render("x = 1"));
  ASSERT_TRUE(a.err_event && a.ret_event);
  // A bare `err` creates the event but leaves its mode Unset, which differs from an explicit
  // `Debug`.
  EXPECT_EQ(a.err_event->format_mode, FormatMode::Unset);
  EXPECT_EQ(a.ret_event->format_mode, FormatMode::ViaDebug);
  EXPECT_EQ(emit([&](TokenBuilder& b) { a.target(b); }), render(R"("t")"));
  EXPECT_EQ(emit([&](TokenBuilder& b) { a.emit_node(*a.parent_expr, b); }),
            render("p.id()"));
  EXPECT_EQ(
      emit([&](TokenBuilder& b) { a.emit_node(*a.follows_from_expr, b); }),
      render("f"));
  ASSERT_TRUE(a.span_name);
  EXPECT_EQ(a.span_name->kind, LitStrOrIdent::Kind::Ident);
  EXPECT_EQ(emit([&](TokenBuilder& b) { a.span_name->emit(a, b); }),
            render("n"));
  // Numeric levels count up from the most verbose: 1 is TRACE, so 2 is DEBUG.
  EXPECT_EQ(a.level().kind, Level::Kind::DEBUG);
  EXPECT_FALSE(a.skip_every_param);
  EXPECT_TRUE(a.deferred_warnings.empty());
}

// A bare string literal names the span wherever it stands.
TEST(ArgsTest, NameAndTargetForms) {
  struct Case {
    const char* args;
    LitStrOrIdent::Kind kind;
    const char* name;
  } cases[] = {
      {R"("handler")", LitStrOrIdent::Kind::LitStr, R"("handler")"},
      {R"(level = "debug", "handler")", LitStrOrIdent::Kind::LitStr,
       R"("handler")"},
      {R"(name = r"raw")", LitStrOrIdent::Kind::LitStr, R"(r"raw")"},
      {"name = my_span", LitStrOrIdent::Kind::Ident, "my_span"},
      {"name = r#fn", LitStrOrIdent::Kind::Ident, "r#fn"},
  };
  for (const Case& c : cases) {
    ParsedArgs parsed(c.args);
    const InstrumentArgs& a = parsed.args();
    // The assertion has to come before the dereferences below, because it leaves the test when the
    // optional is empty.
    ASSERT_TRUE(a.span_name) << c.args;
    EXPECT_EQ(a.span_name->kind, c.kind) << c.args;
    EXPECT_EQ(parsed.emitted([&](TokenBuilder& b) { a.span_name->emit(a, b); }),
              render(c.name))
        << c.args;
  }
  ParsedArgs ident_target("target = app, parent = None");
  const InstrumentArgs& a = ident_target.args();
  EXPECT_EQ(ident_target.emitted([&](TokenBuilder& b) { a.target(b); }),
            render("app"));
  // The target keeps its own span, not the call site's.
  TokenBuffer out;
  // emitted() returns only text, so this emits into a local buffer whose tokens still carry their
  // spans.
  TokenBuilder b(out);
  a.target(b);
  // `target = ` takes nine columns, so `app` starts at column 10.
  EXPECT_EQ(ident_target.position(out[0].span), "1:10");
}

TEST(ArgsTest, CommasAreOptionalAnywhere) {
  // The lists cover a missing comma between arguments as well as leading, doubled and trailing
  // ones. Stray commas must not be reported as unrecognised tokens.
  for (const char* args : {"skip_all level = \"info\"", ", , skip_all ,",
                           ",skip_all,,level = 3,"}) {
    ParsedArgs parsed(args);
    EXPECT_TRUE(parsed.args().skip_every_param) << args;
    EXPECT_TRUE(parsed.args().deferred_warnings.empty()) << args;
  }
}

TEST(ArgsTest, RepeatedAndMixedArgumentsFailAtTheRepetition) {
  // The caret sits under the repeated argument's first token: in `name = "a", "b"` the second
  // string is at column 13. A bare string and `name` fill the same slot, so either order clashes.
  // Mixing `skip` with `skip_all` has its own message, while repeating one of them gets the "only
  // a single" text. An empty `fields()` still counts as a repetition, and an empty `skip()` is
  // still refused after `skip_all`.
  expect_errors({
      {R"(name = "a", "b")",
       R"(            ^)", "expected only a single `name` argument"},
      {R"("a", name = "b")",
       R"(     ^)", "expected only a single `name` argument"},
      {R"(name = a, name = b)",
       R"(          ^)", "expected only a single `name` argument"},
      {R"(target = "a", target = b)",
       R"(              ^)", "expected only a single `target` argument"},
      {R"(parent = None, parent = x)",
       R"(               ^)", "expected only a single `parent` argument"},
      {R"(follows_from = a, follows_from = b)",
       R"(                  ^)",
       "expected only a single `follows_from` argument"},
      {R"(level = 1 level = "debug")",
       R"(          ^)", "expected only a single `level` argument"},
      {R"(fields(a), fields())",
       R"(           ^)", "expected only a single `fields` argument"},
      {R"(skip(a), skip(b))",
       R"(         ^)", "expected only a single `skip` argument"},
      {R"(skip_all, skip())",
       R"(          ^)", "expected either `skip` or `skip_all` argument"},
      {R"(skip(a), skip_all)",
       R"(         ^)", "expected either `skip` or `skip_all` argument"},
      {R"(skip_all, skip_all)",
       R"(          ^)", "expected only a single `skip_all` argument"},
  });
}

TEST(ArgsTest, EmptySkipCountsAsNotGivenAndLaterEventsWin) {
  // An empty `skip()` leaves no names behind, so a later `skip(a)` or `skip_all` is accepted. The
  // order matters: `skip_all, skip()` is an error.
  ParsedArgs skips("skip(), skip(a)");
  EXPECT_TRUE(skips.args().skipped_params.contains(skips.tokens(), "a"));
  ParsedArgs skip_all("skip(), skip_all");
  EXPECT_TRUE(skip_all.args().skip_every_param);

  // A later event replaces the earlier one whole instead of merging with it: the bare `ret` at the
  // end drops `Display` and goes back to Unset.
  ParsedArgs events("err, err(Debug), ret(Display), ret");
  const InstrumentArgs& a = events.args();
  EXPECT_EQ(a.err_event->format_mode, FormatMode::ViaDebug);
  EXPECT_EQ(a.ret_event->format_mode, FormatMode::Unset);
}

TEST(ArgsTest, KeywordValueErrorsComeFromTheParser) {
  // The error points at the token found in place of the wanted one, such as the comma at column 13
  // after `follows_from`. When the input ends first there is no such token, so the marker is empty
  // and the position is 0:0.
  expect_errors({
      {R"(name "a")",
       R"(     ^)", "expected `=`"},
      {R"(level)", "", "expected `=`"},
      {R"(follows_from, name = "a")",
       R"(            ^)", "expected `=`"},
      {R"(name = self)",
       R"(       ^)", "expected identifier, found keyword `self`"},
      {R"(target = 5)",
       R"(         ^)", "expected identifier"},
      {R"(name =)", "", "expected identifier"},
      {R"(parent = , name = "a")",
       R"(         ^)", "expected expression"},
      {R"(follows_from =)", "", "expected expression"},
  });
}

// What the record took from an argument list: the span name as written,
// `ret`, `err`, `level`; empty for none.
std::string taken(ParsedArgs& parsed) {
  const InstrumentArgs& a = parsed.args();
  std::string out;
  if (a.span_name) out += "name " + std::string(parsed.tokens().text(a.span_name->token)) + " ";
  if (a.span_level) out += "level ";
  if (a.ret_event) out += "ret ";
  if (a.err_event) out += "err ";
  if (a.skip_every_param) out += "skip_all ";
  return out;
}

// One warning per unrecognised argument, at its first token: a key with
// its `= value` or its `(...)` is one argument, and nothing of its value is
// taken for another argument; any other unrecognised token tree is one.
TEST(ArgsTest, UnrecognisedArgumentsEachLeaveOneWarning) {
  struct Case {
    const char* args;
    std::vector<std::string> at;  // positions of the warnings, in order
    const char* taken;            // what the record still took
  } cases[] = {
      {"foo = 1", {"1:1"}, ""},
      {"foo(bar)", {"1:1"}, ""},
      {"skip_all, foo, [a, b] {c}", {"1:11", "1:16", "1:23"}, "skip_all "},
      // Keywords match by exact text only.
      {"Level, skip_all2, r#err", {"1:1", "1:8", "1:19"}, ""},
      {R"(levl = "debug")", {"1:1"}, ""},
      {R"(levl: "debug", nme: "x")", {"1:1", "1:16"}, ""},
      {R"(r#level = "debug", Name = "x")", {"1:1", "1:20"}, ""},
      // The value is one expression, as `parent = ...` reads it: an
      // argument may follow it with or without a comma.
      {R"(levl = "debug" ret)", {"1:1"}, "ret "},
      {R"(foo = "a".to_string(), ret)", {"1:1"}, "ret "},
      {R"(foo = a::b("x") + 1 "n")", {"1:1"}, "name \"n\" "},
      {R"(foo = "x" bar = "y")", {"1:1", "1:11"}, ""},
      {"foo = ret", {"1:1"}, ""},
      {"foo =, ret", {"1:1"}, "ret "},
      // No expression: every tree up to the next comma.
      {R"(foo = ?x "a", "n")", {"1:1"}, "name \"n\" "},
      {"foo = Vec<u8> ret, err", {"1:1"}, "err "},
      {R"(foo = (a b "x") "y", ret)", {"1:1"}, "ret "},
      // A `= value` after an argument that takes none.
      {R"(err = "x")", {"1:5"}, "err "},
      {R"(err: "x")", {"1:4"}, "err "},
      {R"(a::b = "x")", {"1:1", "1:2", "1:3"}, ""},
      {R"(skip_all = "x", ret = "y")", {"1:10", "1:21"}, "ret skip_all "},
      {R"(foo = "a", = "b")", {"1:1", "1:12"}, ""},
  };
  for (const Case& c : cases) {
    ParsedArgs parsed(c.args);
    const InstrumentArgs& a = parsed.args();
    std::vector<std::string> at;
    for (const ParseError& w : a.deferred_warnings) {
      EXPECT_EQ(first_line(w.message), kExpectedArgument) << c.args;
      at.push_back(parsed.position(w.span));
    }
    EXPECT_EQ(at, c.at) << c.args;
    EXPECT_EQ(taken(parsed), c.taken) << c.args;
  }
}

// Tokens left inside a group that a value parser opened fail the whole
// parse at the first of them, unless the loop failed on its own.
TEST(ArgsTest, LeftoverTokensInsideGroups) {
  // In the first row the two options are used up after `"info"`, so the leftover starts at the
  // comma in column 26, not at `extra`. In `{a b}` the expression ends after `a`, leaving `b`.
  // With two bad groups the earlier one in the source is reported. The last two rows show that an
  // error raised by the loop wins even though the leftover stands before it.
  expect_errors({
      {R"(err(Debug, level = "info", extra))",
       R"(                         ^)", "unexpected token, expected `)`"},
      {R"(fields({a b} = 1))",
       R"(          ^)", "unexpected token, expected `}`"},
      {R"(ret(Debug, level = 1, x), fields({a b}))",
       R"(                    ^)", "unexpected token, expected `)`"},
      {R"(fields({a b}), err(Debug, level = 1, x))",
       R"(          ^)", "unexpected token, expected `}`"},
      {R"(err(Debug, level = 1, x), name = 5)",
       R"(                                 ^)", "expected identifier"},
      {R"(fields({a b}), skip(a, a))",
       R"(                       ^)", "tried to skip the same field twice"},
  });
}

// The record owns what it holds: a copy emits the same after the original
// is gone.
TEST(ArgsTest, CopiesAreIndependentOfTheOriginal) {
  ParsedArgs parsed("fields(a = x.y(), { K } = 2), level = Level::WARN");
  // The record is copied to the heap so that it can be destroyed before anything is emitted; a
  // copy still pointing into it would then read freed memory.
  auto original = std::make_unique<InstrumentArgs>(parsed.args());
  InstrumentArgs copy = *original;
  original.reset();
  EXPECT_EQ(parsed.emitted([&](TokenBuilder& b) {
    // Both calls get the copy as the record to emit from and append to one buffer, which is why
    // the expected text runs straight from `2` into `Level::WARN`.
    copy.declared_fields->emit(copy, b);
    copy.level().emit(copy, b);
  }),
            render("a = x.y(), { K } = 2 Level::WARN"));
}

}  // namespace
}  // namespace kestrin::testing
