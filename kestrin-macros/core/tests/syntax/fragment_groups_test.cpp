// Macro fragments arrive in invisible groups: the parser reads each group
// as one unit in every position, and the expansion gives back the groups
// whose content the compiler would otherwise read differently with
// parentheses (the compiler reads a macro's output groups as if they were
// not there).
#include "syntax/fragment_groups.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fragment_text.h"
#include "lib/entry.h"
#include "syntax/parser.h"
#include "tree_dump.h"

namespace kestrin {
namespace {

using testing::dump_tree;
using testing::lex_with_groups;

// Token text without spaces (joint spacing differs next to a marker).
std::string squeeze(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
  return text;
}

std::string render(std::string_view text) {
  SpanTable spans;
  return squeeze(to_string(lex_with_groups(text, spans)));
}

// One call of the macro on text with `«»` groups.
std::string expand(std::string_view args, std::string_view item) {
  SpanTable spans;
  TokenBuffer a = lex_with_groups(args, spans);
  TokenBuffer i = lex_with_groups(item, spans);
  return squeeze(to_string(instrument(a, i)));
}

TEST(FragmentGroups, OutputKeepsWhatEachGroupMeant) {
  struct Case {
    const char* body;      // a function body holding fragments
    const char* expected;  // how its tokens come back
  };
  const Case cases[] = {
      // Operators around an expression fragment keep their operands.
      {"«1 + 1» * 2", "(1 + 1) * 2"},
      {"«|x| x + 1»(v)", "(|x| x + 1)(v)"},
      {"«s.to_string() + \"x\"».len()", "(s.to_string() + \"x\").len()"},
      {"«-1».abs()", "(-1).abs()"},
      {"let v = «&w»;", "let v = (&w);"},
      // Operands read the same either way: the group stays as it came.
      {"«x».len()", "«x».len()"},
      {"«a::b»(1)", "«a::b»(1)"},
      {"«f(1)»", "«f(1)»"},
      {"«a.f()»?", "«a.f()»?"},
      {"«a.b»(1)", "(a.b)(1)"},
      {"«1»", "«1»"},
      {"«{ 5 }»", "«{ 5 }»"},
      {"let g = async move «{ 5 }»; g", "let g = async move «{ 5 }»; g"},
      // A `let` statement ends with its group: the `;` after it is one
      // more statement, as without the attribute.
      {"«let y = 2» y", "«let y = 2»; y"},
      {"«let y = 2»; y", "«let y = 2»;; y"},
      {"«let y = 2;» y", "«let y = 2;» y"},
      {"m!(«let y = 2» y)", "m!(«let y = 2» y)"},
      // Types and patterns: only where a neighbour would capture a part.
      {"let r: &«dyn A + Send» = x; r", "let r: &(dyn A + Send) = x; r"},
      {"let r: &«dyn A» = x; r", "let r: &«dyn A» = x; r"},
      {"let v: «Vec<u8>» = x; v", "let v: «Vec<u8>» = x; v"},
      {"let &«mut y» = x; y", "let &(mut y) = x; y"},
      {"let «(a, b)» = x; a", "let «(a, b)» = x; a"},
      {"let &«ref y» = x; y", "let &«ref y» = x; y"},
      // A macro's tokens: what the content reads as, alone.
      {"format!(\"{}\", «1 + 1» * 2)", "format!(\"{}\", (1 + 1) * 2)"},
      {"m!(«|x| x»(1), [«a as u8»])", "m!((|x| x)(1), [(a as u8)])"},
      {"m!(«fn g() {}» «pub(crate)» «'a» «x» «mut y»)",
       "m!(«fn g() {}» «pub(crate)» «'a» «x» «mut y»)"},
  };
  for (const Case& c : cases) {
    std::string out =
        expand("", std::string("fn f() { ") + c.body + " }");
    EXPECT_NE(out.find(render(c.expected)), std::string::npos)
        << c.body << "\n -> " << out;
  }
}

// A body that does not parse is kept as raw tokens: its groups are read
// by their content alone.
TEST(FragmentGroups, RawBodyGroupsAreReadByTheirContent) {
  std::string out = expand("", "fn f() -> u8 { let = 1; «1 + 1» * 2 + «x» }");
  EXPECT_NE(out.find(render("(1 + 1) * 2 + «x»")), std::string::npos) << out;
  out = expand("", "fn f() -> u8 { let = 1; «let y = 2» y + m!(«let z = 3» z) }");
  EXPECT_NE(out.find(render("«let y = 2»; y + m!(«let z = 3» z)")), std::string::npos)
      << out;
}

TEST(FragmentGroups, FieldValuesAndArgumentsKeepTheirGrouping) {
  std::string out =
      expand("fields(twice = «1 + 1» * 2), parent = «a + b»", "fn f() {}");
  EXPECT_NE(out.find(render("(\"twice\", ::kestrin::__private::value(&((1 + 1) * 2)))")),
            std::string::npos)
      << out;
  EXPECT_NE(out.find(render("(a + b)")), std::string::npos) << out;
}

TEST(FragmentGroups, ParenthesesKeepTheGroupSpan) {
  SpanTable spans;
  TokenBuffer args;
  TokenBuffer item = lex_with_groups("fn f() -> u8 { «1 + 1» * 2 }", spans);
  SpanId group = item[item.size() - 8].group_span;  // the `«`
  ASSERT_EQ(item[item.size() - 8].delim, Delimiter::None);
  TokenBuffer out = instrument(args, item);
  bool found = false;
  for (const Token& t : out.tokens())
    if (t.kind == TokenKind::Open && t.group_span == group) {
      EXPECT_EQ(t.delim, Delimiter::Paren);
      found = true;
    }
  EXPECT_TRUE(found) << to_string(out);
}

// The parser's side: each fragment kind is one node where it stands.
TEST(FragmentGroups, ParserReadsEachFragmentKindAsOneUnit) {
  struct Case {
    const char* text;
    const char* dump;
  };
  const Case cases[] = {
      {"fn f<«'a»>(s: &«'a» str) -> &«'a» str { s }",
       "(FnItem (FnSig (Name) (Generics (LifetimeParam (Lifetime))) "
       "(ParamList (TypedParam " IP " (RefType (Lifetime) " PT "))) "
       "(ReturnType (RefType (Lifetime) " PT "))) (Block (ExprStmt " PE ")))"},
      {"fn f() -> impl Future { async move «{ 5 }» }",
       "(FnItem (FnSig (Name) (ParamList) (ReturnType (ImplTraitType (Bounds "
       TB ")))) (Block (ExprStmt (AsyncBlockExpr (Block (ExprStmt " LIT "))))))"},
      {"fn f() { 'a: loop {} }",
       "(FnItem (FnSig (Name) (ParamList)) (Block (ExprStmt (LoopExpr (Label "
       "(Lifetime)) (Block)))))"},
      {"fn f() { «'a»: loop {} }",
       "(FnItem (FnSig (Name) (ParamList)) (Block (ExprStmt (LoopExpr (Label "
       "(Lifetime)) (Block)))))"},
      {"fn f(&«'a» self) {}",
       "(FnItem (FnSig (Name) (ParamList (Receiver (Lifetime)))) (Block))"},
      {"fn f() «{ 1 }»", "(FnItem (FnSig (Name) (ParamList)) (Block (ExprStmt " LIT ")))"},
      // `$s:stmt` holds a statement without its `;`.
      {"fn f() { «let x = 1»; «#[a] let y: u8 = x» «x + y» }",
       "(FnItem (FnSig (Name) (ParamList)) (Block (LetStmt " IP " " LIT ") "
       "(LetStmt (Attribute) " IP " " PT " " PE ") (ExprStmt (GroupExpr "
       "(BinaryExpr " PE " " PE ")))))"},
  };
  for (const Case& c : cases) {
    SpanTable spans;
    TokenBuffer toks = lex_with_groups(c.text, spans);
    SyntaxTree tree(toks);
    Parser p(toks, 0, toks.size(), tree);
    NodeId n = p.parse_fn_item_whole();
    ASSERT_NE(n, kNoNode) << c.text << ": "
                          << (p.error() ? p.error()->message : "");
    EXPECT_EQ(dump_tree(tree, n), c.dump) << c.text;
  }
}

TEST(FragmentGroups, NestedGroupsOfAPassedOnFragment) {
  EXPECT_NE(expand("", "fn f() -> u8 { ««1 + 1»» * 2 }").find(render("«(1 + 1)» * 2")),
            std::string::npos);
  std::string out = expand("", "fn f() -> impl Future { async move ««{ 5 }»» }");
  EXPECT_EQ(out.find("compile_error"), std::string::npos) << out;
}

}  // namespace
}  // namespace kestrin
