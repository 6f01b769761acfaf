// Deferred warnings as deprecated-constant items.
#include "attr/args.h"
#include "args_fixture.h"

namespace kestrin::testing {
namespace {

// The expected text of one warning. Using a deprecated constant makes the Rust compiler print its
// note, so the `let _` that reads the constant is what brings the message out.
std::string item(std::string_view note) {
  return "{ #[deprecated(note = " + quote_string(note) +
         ")] const KESTRIN_INSTRUMENT_WARNING: () = (); let _ = "
         "KESTRIN_INSTRUMENT_WARNING; }";
}

TEST(WarningsTest, NoWarningsGiveNothing) {
  ParsedArgs parsed("skip_all");
  TokenBuffer out;
  TokenBuilder b(out);
  parsed.args().warnings(b);
  // Not even the outer braces are written when there is nothing to report.
  EXPECT_TRUE(out.empty()) << to_string(out);
}

// One item per entry, in order, every token of it at the entry's span but
// the macro's own `let _ =` and `;`.
TEST(WarningsTest, OneItemPerEntryAtItsSpan) {
  ParsedArgs parsed("foo, bar");
  const InstrumentArgs& a = parsed.args();
  // One entry for each word; the comma between them adds none.
  ASSERT_EQ(a.deferred_warnings.size(), 2u);
  TokenBuffer out;
  TokenBuilder b(out);
  a.warnings(b);
  // Both items are expected with this one note, so the two entries must have the same message and
  // differ only in their spans.
  std::string note = "found unrecognized input, " + a.deferred_warnings[0].message;
  EXPECT_EQ(to_string(out), render("{ " + item(note) + " " + item(note) + " }"));

  ASSERT_EQ(out[0].kind, TokenKind::Open);
  EXPECT_EQ(out[0].span, kCallSite);
  EXPECT_EQ(out[out.size() - 1].span, kCallSite);
  // The two items split the group's content in half.
  uint32_t half = (out.size() - 2) / 2;
  // Skips the outer braces, which were checked above. Tokens up to `half` belong to `foo` at
  // column 1, the others to `bar` at column 6.
  for (uint32_t i = 1; i + 1 < out.size(); ++i) {
    const char* expected = i <= half ? "1:1" : "1:6";
    // The neighbours tell the macro's own `=` and `;` from the others in the item: this `=`
    // follows `_`, and this `;` comes two tokens after an `=`. In `= ();` the token two before the
    // `;` is a parenthesis, so that one keeps the entry's span.
    bool own = out.is_ident(i, "let") || out.is_ident(i, "_") ||
               (out.is_punct(i, '=') && out.is_ident(i - 1, "_")) ||
               (out.is_punct(i, ';') && out.is_punct(i - 2, '='));
    if (own) {
      EXPECT_EQ(out[i].span, kCallSite) << i;
      continue;
    }
    EXPECT_EQ(parsed.position(out[i].span), expected) << i;
    if (out[i].kind == TokenKind::Open || out[i].kind == TokenKind::Close) {
      // A delimiter also carries the span of its whole group, which has to point at the entry as
      // well.
      EXPECT_EQ(parsed.position(out[i].group_span), expected) << i;
    }
  }
}

TEST(WarningsTest, NoteIsEscapedAndRecordUnchanged) {
  ParsedArgs parsed("");
  // Works on a copy, so that an entry with quotes and a backslash can be added by hand.
  InstrumentArgs a = parsed.args();
  a.deferred_warnings.push_back({"a \"quoted\" \\ message", kCallSite, kCallSite});
  TokenBuffer out;
  TokenBuilder b(out);
  a.warnings(b);
  EXPECT_EQ(to_string(out),
            render("{ " + item("found unrecognized input, a \"quoted\" \\ message") +
                   " }"));
  // Emitting reads the list without draining it.
  EXPECT_EQ(a.deferred_warnings.size(), 1u);
}

}  // namespace
}  // namespace kestrin::testing
