// Paths in their three styles, qualified paths and generic arguments.
#include <gtest/gtest.h>

#include "tree_dump.h"

namespace kestrin::testing {
namespace {

using Case = DumpCase;


// In an expression, generic arguments are taken only after `::`, since a bare `<` may be a
// comparison.
TEST(ParsePath, ExpressionStyleNeedsTurbofish) {
  // Inside `<T as Tr<u8>>` the trait needs no turbofish, because that part is read as a type. The
  // words `self`, `super`, `crate` and `Self` count as ordinary segments.
  const Case cases[] = {
      {"a::b", "(Path (PathSegment (Name)) (PathSegment (Name)))"},
      {"::a", "(Path (PathSegment (Name)))"},
      {"Vec::<u8>::new",
       "(Path (PathSegment (Name) (GenericArgs " PT ")) (PathSegment (Name)))"},
      {"self::super::crate::Self",
       "(Path (PathSegment (Name)) (PathSegment (Name)) (PathSegment (Name)) "
       "(PathSegment (Name)))"},
      {"<T as Tr<u8>>::f",
       "(Path (QSelf " PT " (Path (PathSegment (Name) (GenericArgs " PT
       ")))) (PathSegment (Name)))"},
  };
  for (const Case& c : cases) {
    auto s = parse_snippet(c.text, expr_path_rule);
    EXPECT_EQ(s->dump(), c.dump) << c.text << "\n  " << s->error();
  }
  // `a<b` is a comparison in an expression: the path ends before `<`.
  EXPECT_EQ(parse_snippet("a<b", expr_path_rule)->error(),
            "1:2: unexpected token");
  // `::a` has the dump of a path with one plain segment, so the leading colons can be seen only
  // through the flag.
  auto lead = parse_snippet("::a", expr_path_rule);
  ASSERT_TRUE(lead->ok());
  EXPECT_TRUE(lead->tree->has(lead->root, NodeFlags::LeadingColons));
}

// In type position `<` opens arguments directly and `Fn(...)` takes a parenthesized list; the `::`
// before either is optional, as `Fn::(u8)` shows.
TEST(ParsePath, TypeStyleArguments) {
  // What follows the name decides the node: `=` and a type give `AssocType`, `=` and a block or
  // literal give `AssocConst`, and `:` gives `AssocConstraint`. The name may have arguments of its
  // own, as in `B<'a>: C`. In `F<fn() -> u8> = u8` the `>` of the arrow must not be taken for the
  // end of those arguments, or the binding would be missed.
  const Case cases[] = {
      {"Fn(u8, u16) -> u8",
       "(Path (PathSegment (Name) (ParenArgs " PT " " PT " (ReturnType " PT
       "))))"},
      {"Fn::(u8)", "(Path (PathSegment (Name) (ParenArgs " PT ")))"},
      {"Iterator<Item = impl Fn()>",
       "(Path (PathSegment (Name) (GenericArgs (AssocType (Name) "
       "(ImplTraitType (Bounds (TraitBound (Path (PathSegment (Name) "
       "(ParenArgs))))))))))"},
      {"A<B: C + 'a>",
       "(Path (PathSegment (Name) (GenericArgs (AssocConstraint (Name) "
       "(Bounds (TraitBound (Path (PathSegment (Name)))) (Lifetime))))))"},
      {"A<N = { 1 }, M = -1>",
       "(Path (PathSegment (Name) (GenericArgs (AssocConst (Name) (BlockExpr "
       "(Block (ExprStmt (LitExpr))))) (AssocConst (Name) (UnaryExpr (LitExpr))))))"},
      // A generic type argument followed by a comma is not a binding.
      {"A<B<C>, D>",
       "(Path (PathSegment (Name) (GenericArgs (PathType (Path (PathSegment "
       "(Name) (GenericArgs " PT ")))) " PT ")))"},
      {"A<B<'a>: C>",
       "(Path (PathSegment (Name) (GenericArgs (AssocConstraint (Name) "
       "(GenericArgs (Lifetime)) (Bounds (TraitBound (Path (PathSegment "
       "(Name)))))))))"},
      {"A<F<fn() -> u8> = u8>",
       "(Path (PathSegment (Name) (GenericArgs (AssocType (Name) (GenericArgs "
       "(FnPtrType (ReturnType " PT "))) " PT "))))"},
  };
  for (const Case& c : cases) {
    auto s = parse_snippet(c.text, type_path_rule);
    EXPECT_EQ(s->dump(), c.dump) << c.text << "\n  " << s->error();
  }
}

TEST(ParsePath, ModStyleTakesNoArguments) {
  // The style is an argument of `parse_path`. In `Mod` style the path stops after `b`, which
  // leaves the `<` in column 5 over.
  auto s = parse_snippet("a::b<T>", [](Parser& p) {
    return p.parse_path(Parser::PathStyle::Mod);
  });
  EXPECT_EQ(s->error(), "1:5: unexpected token");
}

TEST(ParsePath, Rejects) {
  // `<T as X>` alone is no path: a `::` and a segment have to follow. `fn` is refused in column 1
  // because a keyword is no segment, apart from the path words accepted above.
  const Case cases[] = {
      {"a::", "0:0: expected identifier"},
      {"a::<u8", "0:0: expected `>`"},
      {"<T as X>", "0:0: expected `::`"},
      {"fn", "1:1: expected identifier"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(parse_snippet(c.text, expr_path_rule)->error(), c.dump)
        << c.text;
}

}  // namespace
}  // namespace kestrin::testing
