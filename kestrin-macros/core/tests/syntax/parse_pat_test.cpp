// Patterns: every form, ranges, or-patterns, invisible groups, errors and
// depth.
#include <gtest/gtest.h>

#include "tree_dump.h"

namespace kestrin::testing {
namespace {

using Case = DumpCase;


// Compares the full dump of each pattern form. Details that the dump drops, such as `ref` and
// `mut`, are checked in BindingFlags.
TEST(ParsePat, AcceptsEveryForm) {
  // Several sources share one dump: `1..=5`, `1...5` and `0..10` look alike, `0..` and `..=9` both
  // show a single bound, and a leading `|` leaves no trace. The comma decides between `(a)`, a
  // `ParenPat`, and `(a,)`, a `TuplePat`, but `(..)` is a tuple without one. A lone `A` in `A | B`
  // dumps like the binding `x`, since syntax cannot tell a constant from a new name; as a range
  // bound it dumps like `true`.
  const Case cases[] = {
      {"x", IP},
      {"ref mut x @ Some(_)",
       "(IdentPat (Name) (TupleStructPat (Path (PathSegment (Name))) "
       "(WildPat)))"},
      {"mut self", IP},
      {"_", "(WildPat)"},
      {"..", "(RestPat)"},
      {"-1", "(LitPat)"},
      {"\"s\"", "(LitPat)"},
      {"true", PP},
      {"a::B", "(PathPat (Path (PathSegment (Name)) (PathSegment (Name))))"},
      {"<T>::C",
       "(PathPat (Path (QSelf (PathType (Path (PathSegment (Name))))) "
       "(PathSegment (Name))))"},
      {"1..=5", "(RangePat (LitPat) (LitPat))"},
      {"1...5", "(RangePat (LitPat) (LitPat))"},
      {"-5..=-1", "(RangePat (LitPat) (LitPat))"},
      {"A..=B", "(RangePat " PP " " PP ")"},
      {"0..", "(RangePat (LitPat))"},
      {"..=9", "(RangePat (LitPat))"},
      {"0..10", "(RangePat (LitPat) (LitPat))"},
      {"S { a, ref mut b, c: 1, 0: d, .. }",
       "(StructPat (Path (PathSegment (Name))) (FieldPat " IP ") (FieldPat " IP
       ") (FieldPat (Member) (LitPat)) (FieldPat (Member) " IP ") (RestPat))"},
      {"(a, b)", "(TuplePat " IP " " IP ")"},
      {"(a,)", "(TuplePat " IP ")"},
      {"(a)", "(ParenPat " IP ")"},
      {"(..)", "(TuplePat (RestPat))"},
      {"()", "(TuplePat)"},
      {"[first, rest @ .., last]",
       "(SlicePat " IP " (IdentPat (Name) (RestPat)) " IP ")"},
      {"&mut (a, b)", "(RefPat (TuplePat " IP " " IP "))"},
      {"&&x", "(RefPat (RefPat " IP "))"},
      {"A | B | C", "(OrPat " IP " " IP " " IP ")"},
      {"| A | B", "(OrPat " IP " " IP ")"},
      {"Some(A | B)",
       "(TupleStructPat (Path (PathSegment (Name))) (OrPat " IP " " IP "))"},
      {"m!(x)", "(MacroPat (Path (PathSegment (Name))))"},
      {"const { 1 }", "(ConstBlockPat (Block (ExprStmt (LitExpr))))"},
      {"x @ 1..=5", "(IdentPat (Name) (RangePat (LitPat) (LitPat)))"},
  };
  for (const Case& c : cases) {
    auto s = parse_snippet(c.text, pat_rule);
    EXPECT_EQ(s->dump(), c.dump) << c.text << "\n  " << s->error();
  }
}

TEST(ParsePat, BindingFlags) {
  const struct {
    const char* text;
    uint16_t flags;
  } cases[] = {
      {"x", 0},
      {"mut x", NodeFlags::Mut},
      {"ref x", NodeFlags::Ref},
      {"ref mut x", NodeFlags::Ref | NodeFlags::Mut},
  };
  for (const auto& c : cases) {
    auto s = parse_snippet(c.text, pat_rule);
    ASSERT_TRUE(s->ok()) << c.text;
    // Masks the node's flags down to these two bits, so any other flag on it does not affect the
    // comparison.
    uint16_t both = NodeFlags::Ref | NodeFlags::Mut;
    EXPECT_EQ(s->tree->node(s->root).flags & both, c.flags) << c.text;
  }
  // In `&mut x` the `mut` belongs to the reference, so the flag is on the `RefPat` root and not on
  // the binding inside.
  auto r = parse_snippet("&mut x", pat_rule);
  ASSERT_TRUE(r->ok());
  EXPECT_TRUE(r->tree->has(r->root, NodeFlags::Mut));
}

TEST(ParsePat, RejectsWithPosition) {
  // 0:0 again means that the input ended where a pattern was due. `1..=` is refused because an
  // inclusive range needs its end, while the half-open `0..` is complete.
  const Case cases[] = {
      {"(a b)", "1:4: unexpected token, expected `)`"},
      {"&", "0:0: expected pattern"},
      {"S { a: }", "1:8: expected pattern"},
      {"ref 1", "1:5: expected identifier"},
      {"x @", "0:0: expected pattern"},
      {"1..=", "0:0: expected pattern"},
      {"+", "1:1: expected pattern"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_snippet(c.text, pat_rule)->error(), c.dump) << c.text;
  // An or-pattern is refused where only one alternative is allowed.
  auto s = parse_snippet("A | B", [](Parser& p) { return p.parse_pat_no_alt(); });
  // `A` is parsed alone and the `|` in column 3 is left over.
  EXPECT_EQ(s->error(), "1:3: unexpected token");
}

TEST(ParsePat, InvisibleGroupIsGroupPat) {
  // The group stays in the tree as a `GroupPat`, so the substituted `x @ _` remains one unit
  // inside `Some(...)`.
  auto s = parse_with_group("Some(__group__)", "x @ _", pat_rule);
  EXPECT_EQ(s->dump(),
            "(TupleStructPat (Path (PathSegment (Name))) (GroupPat (IdentPat "
            "(Name) (WildPat))))")
      << s->error();
}

TEST(ParsePat, DeepNestingIsAnErrorNotACrash) {
  // Each unit opens one more level by a different route: parentheses, slice, reference and tuple
  // struct. Each route needs its own way to the depth check.
  for (const char* unit : {"(", "[", "&", "S("}) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += unit;
    text += "x";
    // The closer follows from the unit's first character: `]` for `[`, nothing for `&`, and `)`
    // for both `(` and `S(`.
    const char* close = unit[0] == '[' ? "]" : unit[0] == '&' ? "" : ")";
    // For `&` the closer is empty, so the condition ends the loop before its first round.
    for (int i = 0; i < 100000 && close[0] != '\0'; ++i) text += close;
    EXPECT_EQ(parse_snippet(text, pat_rule)->message, "nesting too deep")
        << unit;
  }
}

}  // namespace
}  // namespace kestrin::testing
