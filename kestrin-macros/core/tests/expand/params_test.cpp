// Record kinds of parameter types, the names parameter patterns bind, and
// the entries a parameter list becomes.
#include "expand/params.h"

#include <gtest/gtest.h>

#include "../syntax/fragment_text.h"
#include "expand_fixture.h"

namespace kestrin {
namespace {

using testing::Snippet;

// The kind is read from syntax alone, since no type can be resolved here. References are peeled
// off and a path is judged by the name of its last segment, so `<T as Tr>::u8` counts as
// Primitive, while the generic arguments in `Wrapping<Vec<T>>` change nothing. Case matters (`U8`
// is Formatted), and parentheses are not looked through: `(u8)` is Formatted although `u8` is
// Primitive.
TEST(RecordTypeTest, KindOfEachTypeShape) {
  struct Case {
    const char* type;
    RecordType expected;
  };
  const Case cases[] = {
      {"u64", RecordType::Primitive},
      {"&str", RecordType::Primitive},
      {"&mut &u32", RecordType::Primitive},
      {"&'a String", RecordType::Primitive},
      {"core::primitive::u8", RecordType::Primitive},
      {"std::num::NonZeroU64", RecordType::Primitive},
      {"Wrapping<Vec<T>>", RecordType::Primitive},
      {"<T as Tr>::u8", RecordType::Primitive},
      {"NonZeroIsize", RecordType::Primitive},
      {"char", RecordType::Formatted},
      {"Option<u8>", RecordType::Formatted},
      {"U8", RecordType::Formatted},
      {"[u8; 4]", RecordType::Formatted},
      {"&[u8]", RecordType::Formatted},
      {"(u8, u8)", RecordType::Formatted},
      {"(u8)", RecordType::Formatted},
      {"*const u8", RecordType::Formatted},
      {"fn(u8) -> u8", RecordType::Formatted},
      {"impl Into<u8>", RecordType::Formatted},
      {"dyn Fn()", RecordType::Formatted},
      {"_", RecordType::Formatted},
      {"!", RecordType::Formatted},
      {"m!()", RecordType::Formatted},
  };
  for (const Case& c : cases) {
    Snippet s(c.type);
    NodeId t = s.type();
    // A failed parse ends the whole test here, so the cases after it do not run.
    ASSERT_NE(t, kNoNode) << c.type;
    EXPECT_EQ(RecordType::parse_from_ty(s.tree(), t), c.expected) << c.type;
  }
}

// A `$t:ty` fragment is recorded as the type inside it.
TEST(RecordTypeTest, FragmentGroupIsTheTypeInside) {
  struct Case {
    const char* type;
    RecordType expected;
  };
  // The group is tried around the whole type, under a reference and nested in another group. The
  // `Option<u8>` case shows that a group alone does not make a type Primitive.
  for (const Case& c : {Case{"«&str»", RecordType::Primitive},
                        Case{"&«str»", RecordType::Primitive},
                        Case{"««u64»»", RecordType::Primitive},
                        Case{"«Option<u8>»", RecordType::Formatted}}) {
    // Snippet lexes with plain `lex`, so the buffer, tree and parser are set up by hand around
    // `lex_with_groups`. The parser writes its nodes into `tree`, which must be the tree later
    // handed to `parse_from_ty`.
    SpanTable spans;
    TokenBuffer toks = testing::lex_with_groups(c.type, spans);
    SyntaxTree tree(toks);
    Parser p(toks, 0, toks.size(), tree);
    NodeId t = p.whole([&] { return p.parse_type(); });
    ASSERT_NE(t, kNoNode) << c.type;
    EXPECT_EQ(RecordType::parse_from_ty(tree, t), c.expected) << c.type;
  }
}

// "name:P" / "name:F" per entry, recorded name first and binding after a
// `/` when they differ.
std::string describe(const Vec<ParamEntry>& entries) {
  std::string out;
  for (const ParamEntry& e : entries) {
    if (!out.empty()) out += ' ';
    out += e.recorded.printed();
    // Only the printed names are compared, not the spans, so tests that care about spans check
    // them separately.
    if (e.binding.printed() != e.recorded.printed())
      out += "/" + e.binding.printed();
    out += e.kind == RecordType::Primitive ? ":P" : ":F";
    // The `?` marks a parameter whose entry depends on a cfg: `#[cfg(x)] a: u8` gives `a:P?`,
    // while `#[allow(unused)] c: u8` gives `c:P`.
    if (e.conditional) out += "?";
  }
  return out;
}

// A name bound directly or through `&` takes the kind of the written type. A name from a tuple or
// struct pattern is Formatted, because the type describes the whole value and not the part. Some
// patterns give no entry: `_`, `(a)` and slices. `a @ Some(b)` gives only `a`.
TEST(ParamEntriesTest, NamesAndKindsByPattern) {
  struct Case {
    const char* params;
    const char* expected;
  };
  const Case cases[] = {
      {"a: u64, b: &str, c: Option<u8>", "a:P b:P c:F"},
      {"mut a: u8, ref b: u8, ref mut c: String", "a:P b:P c:P"},
      {"(a, b): (u8, u8)", "a:F b:F"},
      {"&a: &u8", "a:P"},
      {"&(a, b): &(u8, u8)", "a:F b:F"},
      {"&mut [x]: &mut [u8; 1]", ""},
      {"S { x, y: b, .. }: S", "x:F b:F"},
      {"S { x: ref mut w }: S", "w:F"},
      {"T(p, _, q): T", "p:F q:F"},
      {"_: u8, _a: u8", "_a:P"},
      {"(a): u8", ""},
      {"[a, b]: [u8; 2]", ""},
      {"a @ Some(b): Option<u8>", "a:F"},
      {"&mut self, n: i32", "self:F n:P"},
      {"self: Box<Self>", "self:F"},
      {"_self: &S, v: u8", "_self:F v:P"},
      {"r#type: u8", "r#type:P"},
      // Keywords only from edition 2018: plain names in a 2015 crate.
      {"async: u8, await: u8, dyn: u8, try: &str", "async:P await:P dyn:P try:P"},
      {"#[cfg(x)] a: u8, #[cfg_attr(x, allow(unused))] b: u8, #[allow(unused)] c: u8",
       "a:P? b:P? c:P"},
  };
  for (const Case& c : cases) {
    Snippet s(std::string("fn f(") + c.params + ") {}");
    NodeId list = s.param_list_of_fn();
    ASSERT_NE(list, kNoNode) << c.params;
    // With no self type passed, `_self` is an ordinary parameter and keeps its name.
    EXPECT_EQ(describe(param_entries(s.tree(), list, none)),
              c.expected)
        << c.params;
  }
}

TEST(ParamEntriesTest, SelfTypeRecordsUnderscoreSelfAsSelf) {
  Snippet s("fn f(_self: &S, v: u8, (_self2, w): (u8, u8)) {}");
  Snippet self_type("S");
  // A node id means something only in its own tree, so the reference carries both, and `self_type`
  // has to outlive its use below.
  NodeRef self_ref{&self_type.tree(), self_type.type()};
  Vec<ParamEntry> entries =
      param_entries(s.tree(), s.param_list_of_fn(), self_ref);
  // Only the exact name `_self` is renamed; `_self2` is not. The binding stays `_self`, the name
  // the function body has in scope.
  EXPECT_EQ(describe(entries), "self/_self:F v:P _self2:F w:F");
  // The new `self` keeps the span of `_self`.
  EXPECT_EQ(s.where(entries[0].recorded.span), "1:6");
  EXPECT_EQ(entries[0].recorded.span, entries[0].binding.span);
}

// The `self` token's span: in a macro's `&$self`, the `&` and the `self`
// come from different contexts, and only the `self` names the body's.
TEST(ParamEntriesTest, ReceiverSpanIsTheSelfToken) {
  struct Case {
    const char* fn;
    const char* at;
  };
  for (const Case& c : {Case{"fn f(&'a mut self) {}", "1:14"},
                        Case{"fn f(#[a] self: Box<Self>) {}", "1:11"},
                        Case{"fn f(mut self) {}", "1:10"}}) {
    Snippet s(c.fn);
    Vec<ParamEntry> entries =
        param_entries(s.tree(), s.param_list_of_fn(), none);
    // The lines below index `entries[0]`, so a wrong count must stop the test first.
    ASSERT_EQ(entries.size(), 1u) << c.fn;
    EXPECT_EQ(s.where(entries[0].recorded.span), c.at) << c.fn;
    EXPECT_EQ(entries[0].binding.span, entries[0].recorded.span) << c.fn;
  }
}

TEST(ParamNamesTest, KindReachesOnlyDirectAndReferenceBindings) {
  Snippet s("fn f(&(a, &b): X) {}");
  NodeId list = s.param_list_of_fn();
  // Attributes come before the parameter and before its pattern as children, so both steps skip
  // them.
  NodeId param = s.tree().first_non_attr_child(list);
  NodeId pat = s.tree().first_non_attr_child(param);
  // Primitive is passed in directly, whatever `X` is. The outer `&` would keep it, but the tuple
  // turns it into Formatted, and the inner `&` of `&b` does not bring it back.
  auto names = param_names(s.tree(), pat, RecordType::Primitive);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].first.printed(), "a");
  EXPECT_EQ(names[0].second, RecordType::Formatted);
  EXPECT_EQ(names[1].second, RecordType::Formatted);
}

}  // namespace
}  // namespace kestrin
