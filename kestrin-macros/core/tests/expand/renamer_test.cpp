// `path_to_string`, the identifier and type renamer, and the `impl Trait`
// eraser.
#include "expand/renamer.h"

#include <gtest/gtest.h>

#include "expand_fixture.h"
#include "expand/impl_trait_eraser.h"
#include "expand/path_to_string.h"

namespace kestrin {
namespace {

using testing::Snippet;
using testing::tokens_of;

TEST(PathToStringTest, SegmentsWithoutLeadingColonsOrArguments) {
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"Box::pin", "Box::pin"},
      {"::std::boxed::Box::pin", "std::boxed::Box::pin"},
      {"Vec::<u8>::new", "Vec::new"},
      {"::std::boxed::Box::<T>::pin", "std::boxed::Box::pin"},
      {"r#match::r#type", "r#match::r#type"},
      {"self::a", "self::a"},
      {"x", "x"},
  };
  for (const Case& c : cases) {
    Snippet s(c.path);
    NodeId p = s.path();
    ASSERT_NE(p, kNoNode) << c.path;
    EXPECT_EQ(path_to_string(s.tree(), p), c.expected) << c.path;
  }
}

// Applies a renamer built from `self` → `_self` (and `Self` → `type` when
// `with_type`) to an expression and renders the result.
std::string rename(const char* expr, bool with_type,
                   const char* type = "T") {
  Snippet s(expr);
  NodeId e = s.expr();
  Snippet to_ident("_self");
  Snippet self_type(type);
  IdentAndTypesRenamer renamer;
  renamer.ident_replacements.emplace_back(Ident{"self", false, kCallSite},
                                          Ident::from_token(to_ident.tokens(), 0));
  if (with_type)
    renamer.type_replacements.emplace_back(
        "Self", NodeRef{&self_type.tree(), self_type.type()});
  Rewrites rw;
  renamer.visit(s.tree(), e, rw);
  TokenBuffer out;
  print_node(s.tree(), e, &rw, out);
  return to_string(out);
}

// `self` and `Self` wherever they name the receiver and its type: in
// macro calls, paths and types inside types too; `self::` stays a module.
TEST(RenamerTest, RenamesSelfAndSelfTypes) {
  struct Case {
    const char* expr;
    const char* expected;
  };
  const Case cases[] = {
      {"self.0", "_self.0"},
      {"self.len() + other(self)", "_self.len() + other(_self)"},
      {"format!(\"{}\", self.0)", "format!(\"{}\", _self.0)"},
      {"m!(a, [self, Self::X], n!(self))", "m!(a, [_self, T::X], n!(_self))"},
      {"type_name::<Self>()", "type_name::<T>()"},
      {"Self::new()", "T::new()"},
      {"Self::CONST + <Self as Tr>::N", "T::CONST + <T as Tr>::N"},
      {"Self { a: 1 }", "T { a: 1 }"},
      {"type_name::<&Self>() + size_of::<Vec<Self>>()",
       "type_name::<&T>() + size_of::<Vec<T>>()"},
      {"x as Self", "x as T"},
      {"self::CONST + m!(self::f())", "self::CONST + m!(self::f())"},
      {"myself", "myself"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rename(c.expr, true), tokens_of(c.expected)) << c.expr;
}

// A self type with generic arguments is written as an expression path
// where `Self` starts one, and as a type where it is one.
TEST(RenamerTest, GenericSelfTypeInPathsAndTypes) {
  struct Case {
    const char* expr;
    const char* expected;
  };
  const Case cases[] = {
      // (Spaces where the emitted punctuation is not joint.)
      {"Self::new()", "a::T:: <u8> ::new()"},
      {"format!(\"{}\", Self::N)", "format!(\"{}\", a::T:: <u8> ::N)"},
      {"type_name::<Self>()", "type_name::<a::T<u8> >()"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rename(c.expr, true, "a::T<u8>"), tokens_of(c.expected))
        << c.expr;
}

TEST(RenamerTest, ChainedPairsSeeEarlierReplacements) {
  Snippet s("a + b");
  NodeId e = s.expr();
  IdentAndTypesRenamer renamer;
  renamer.ident_replacements.emplace_back(Ident{"a", false, kCallSite},
                                          Ident{"b", false, kCallSite});
  renamer.ident_replacements.emplace_back(Ident{"b", false, kCallSite},
                                          Ident{"c", false, kCallSite});
  Rewrites rw;
  renamer.visit(s.tree(), e, rw);
  TokenBuffer out;
  print_node(s.tree(), e, &rw, out);
  EXPECT_EQ(to_string(out), tokens_of("c + c"));
}

TEST(RenamerTest, IdentityPairsChangeNoText) {
  EXPECT_EQ(rename("self_ish + 1", false), tokens_of("self_ish + 1"));
}

TEST(EraseImplTraitTest, EveryImplTraitBecomesInferred) {
  struct Case {
    const char* type;
    const char* expected;
  };
  const Case cases[] = {
      {"impl Iterator<Item = u8>", "_"},
      {"Result<impl Display, String>", "Result<_, String>"},
      {"(impl A, Vec<impl B>)", "(_, Vec<_>)"},
      {"&'a mut [impl A; 3]", "&'a mut [_; 3]"},
      {"Box<dyn Fn(impl A) -> impl B>", "Box<dyn Fn(_) -> _>"},
      {"Vec<u8>", "Vec<u8>"},
  };
  for (const Case& c : cases) {
    Snippet s(c.type);
    NodeId t = s.type();
    ASSERT_NE(t, kNoNode) << c.type;
    TokenBuffer erased = erase_impl_trait(s.tree(), t);
    EXPECT_EQ(to_string(erased), tokens_of(c.expected)) << c.type;
  }
}

TEST(EraseImplTraitTest, InferredTypeKeepsTheSpanOfWhatItReplaces) {
  Snippet s("Vec<impl A>");
  TokenBuffer erased = erase_impl_trait(s.tree(), s.type());
  ASSERT_EQ(erased.size(), 4u);
  EXPECT_EQ(s.where(erased[2].span), "1:5");
  // The original is untouched.
  EXPECT_EQ(to_string(s.tokens()), tokens_of("Vec<impl A>"));
}

// The function's own lifetimes become `'_` where that means an inferred
// lifetime; in a fn pointer or `Fn(..)` arguments it would mean a
// higher-ranked one, and they stay.
TEST(EraseImplTraitTest, TheFunctionsLifetimesBecomeInferred) {
  struct Case {
    const char* ret;
    const char* expected;
  };
  const Case cases[] = {
      {"Option<&'a u8>", "Option<&'_ u8>"},
      {"&'a mut Vec<&'b T>", "&'_ mut Vec<&'_ T>"},
      {"Box<dyn Iterator<Item = &'a u8> + 'b>", "Box<dyn Iterator<Item = &'_ u8> + '_>"},
      {"Cow<'static, str>", "Cow<'static, str>"},
      {"&'c u8", "&'c u8"},
      {"Box<dyn Fn(&'a u8) -> &'a u8 + 'a>", "Box<dyn Fn(&'a u8) -> &'a u8 + '_>"},
      {"(fn(&'a u8) -> &'a u8, &'a impl Sized)", "(fn(&'a u8) -> &'a u8, &'_ _)"},
  };
  for (const Case& c : cases) {
    Snippet s(std::string("fn f<'a, 'b: 'a, T>() -> ") + c.ret + " {}");
    NodeId fn = s.fn_item();
    ASSERT_NE(fn, kNoNode) << c.ret;
    NodeId sig = s.tree().child(fn, NodeKind::FnSig);
    NodeId ret = s.tree().child(sig, NodeKind::ReturnType);
    ASSERT_NE(ret, kNoNode) << c.ret;
    NodeId type = s.tree().first_non_attr_child(ret);
    TokenBuffer erased =
        erase_impl_trait(s.tree(), type, s.tree().child(sig, NodeKind::Generics));
    EXPECT_EQ(to_string(erased), tokens_of(c.expected)) << c.ret;
  }
}

}  // namespace
}  // namespace kestrin
