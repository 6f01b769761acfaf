// The whole expansion on hostile items and arguments: huge bodies, huge
// argument lists, megabyte names, nesting far beyond the parser's limit.
// Each gives a correct expansion or exactly one compile error, and the
// output is always well formed with spans of the inputs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adversarial.h"
#include "syntax/parser.h"
#include "bridge/c_api.h"
#include "lib/entry.h"

namespace kestrin::adversarial {
namespace {

constexpr size_t kDeep = 100000;

struct Expansion {
  SpanTable spans;
  TokenBuffer args, item, out;

  Expansion(const std::string& args_text, const std::string& item_text) {
    args = lex_ok(args_text, spans);
    item = lex_ok(item_text, spans);
    out = instrument(args, item);
  }
  size_t errors() const { return checks::count_compile_errors(out); }
  std::string malformation() const {
    return checks::malformation(out, spans.size());
  }
  bool has_ident(std::string_view name) const {
    return has(TokenKind::Ident, name);
  }
  // A literal token of exactly this text (quotes included).
  bool has_literal(std::string_view text) const {
    return has(TokenKind::Literal, text);
  }
  bool has(TokenKind kind, std::string_view text) const {
    for (uint32_t i = 0; i < out.size(); ++i)
      if (out[i].kind == kind && out.text(i) == text) return true;
    return false;
  }
  // The message of the one compile error (the string literal in its group).
  std::string error_message() const {
    for (uint32_t i = 0; i + 3 < out.size(); ++i)
      if (out.is_ident(i, "compile_error") && out[i + 3].kind == TokenKind::Literal)
        return std::string(out.text(i + 3));
    return "";
  }
  // Is some group of the item copied unchanged into the output?
  bool keeps_group_of_item(uint32_t open) const {
    return checks::contains_group(out, item, open);
  }
};

// The first Open of `t` at or after index `from`.
uint32_t first_open(const TokenBuffer& t, uint32_t from = 0) {
  while (from < t.size() && t[from].kind != TokenKind::Open) ++from;
  return from;
}

std::string numbered(const char* prefix, size_t n, const char* between,
                     const char* suffix = "") {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) s += between;
    s += prefix + std::to_string(i) + suffix;
  }
  return s;
}

TEST(ExpandAdversarial, MillionTokenBody) {
  // 5 tokens a statement: about a million in the body.
  std::string body = "let mut x = a;" + repeat(" x += 1;", 200000) + " x";
  Expansion e("", "fn f(a: u64) -> u64 { " + body + " }");
  ASSERT_GE(e.item.size(), 1000000u);
  EXPECT_EQ(e.malformation(), "");
  EXPECT_EQ(e.errors(), 0u);
  EXPECT_GE(e.out.size(), e.item.size());
}

TEST(ExpandAdversarial, TenThousandArguments) {
  const size_t n = 10000;
  const std::string params = "(" + numbered("p", n, ", ", ": u8") + ")";
  struct Case {
    const char* name;
    std::string args;
    std::string item;
    const char* error;  // the one error's message, or nullptr
  } cases[] = {
      {"fields", "fields(" + numbered("f", n, ", ", " = 1") + ")",
       "fn f() {}", nullptr},
      {"skips", "skip(" + numbered("p", n, ", ") + ")", "fn f" + params + " {}",
       nullptr},
      {"parameters", "", "fn f" + params + " {}", nullptr},
      // Unrecognised `key = value`s, with no comma to end a value.
      {"unrecognised keys", repeat("k = a as V<u8> ", n), "fn f() {}",
       nullptr},
      {"unrecognised values", repeat("= ?x ", n), "fn f() {}", nullptr},
      {"duplicate names", repeat("name = \"a\", ", n), "fn f() {}",
       "expected only a single `name` argument"},
      {"missing skips", "skip(" + numbered("q", n, ", ") + ")", "fn f() {}",
       "attempting to skip non-existent parameter"},
      {"duplicate skips", "skip(" + repeat("p0, ", n) + ")", "fn f(p0: u8) {}",
       "tried to skip the same field twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Expansion e(c.args, c.item);
    EXPECT_EQ(e.malformation(), "");
    if (c.error == nullptr) {
      EXPECT_EQ(e.errors(), 0u) << e.error_message();
      EXPECT_TRUE(e.has_ident("f"));
    } else {
      EXPECT_EQ(e.errors(), 1u);
      EXPECT_NE(e.error_message().find(c.error), std::string::npos)
          << e.error_message();
    }
  }
  // The last field and the last parameter make it into the span.
  Expansion fields("fields(" + numbered("f", n, ", ", " = 1") + ")",
                   "fn f" + params + " {}");
  // Field names are string literals, parameters are read by identifier.
  EXPECT_TRUE(fields.has_literal("\"f9999\""));
  EXPECT_TRUE(fields.has_ident("p9999"));
}

TEST(ExpandAdversarial, MegabyteNamesAndLiterals) {
  const std::string big(1 << 20, 'n');
  struct Case {
    const char* name;
    std::string args, item;
  } cases[] = {
      {"function name", "", "fn " + big + "() {}"},
      {"parameter name", "", "fn f(" + big + ": u8) {}"},
      {"span name", "name = \"" + big + "\"", "fn f() {}"},
      {"field name", "fields(" + big + " = 1)", "fn f() {}"},
      {"field value", "fields(a = \"" + big + "\")", "fn f() {}"},
      {"body literal", "", "fn f() -> &'static str { \"" + big + "\" }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Expansion e(c.args, c.item);
    EXPECT_EQ(e.malformation(), "");
    EXPECT_EQ(e.errors(), 0u) << e.error_message();
    EXPECT_GE(e.out.text_bytes(), big.size());
  }
}

// Nesting the parser refuses, where the expansion reads it completely:
// the arguments and the signature. One error, nothing else.
TEST(ExpandAdversarial, DeepNestingInArgumentsAndSignatureIsOneError) {
  const std::string deep_expr = nest("(", "1", ")", kDeep);
  const std::string deep_type = repeat("&", kDeep) + "u8";
  struct Case {
    const char* name;
    std::string args, item;
  } cases[] = {
      {"field value", "fields(a = " + deep_expr + ")", "fn f() {}"},
      {"parent", "parent = " + deep_expr, "fn f() {}"},
      {"follows_from", "follows_from = " + deep_expr, "fn f() {}"},
      {"parameter type", "", "fn f(a: " + deep_type + ") {}"},
      {"parameter pattern", "", "fn f(" + nest("(", "a", ")", kDeep) + ": u8) {}"},
      {"return type", "", "fn f() -> " + nest("Vec<", "u8", ">", kDeep) + " {}"},
      {"generics", "", "fn f<T: " + nest("A<", "B", ">", kDeep) + ">() {}"},
      {"where clause", "", "fn f() where u8: " + nest("A<", "B", ">", kDeep) + " {}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Expansion e(c.args, c.item);
    EXPECT_EQ(e.malformation(), "");
    EXPECT_EQ(e.errors(), 1u);
    EXPECT_EQ(e.error_message(), "\"nesting too deep\"");
    EXPECT_FALSE(e.has_ident("fn")) << "the item is emitted besides the error";
  }
}

// A body nested beyond the parser's limit goes the tolerant way and comes
// back rewritten around its tokens as written.
TEST(ExpandAdversarial, DeepBodiesGoTheTolerantWay) {
  const std::vector<std::string> bodies = {
      nest("(", "1", ")", kDeep),
      nest("{", "1", "}", kDeep),
      nest("[", "1", "]", kDeep) + "[0]",
      repeat("- ", kDeep) + "1",
      repeat("|x| ", kDeep) + "1",
      "let x = " + nest("f(", "1", ")", kDeep) + "; x",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 12));
    Expansion e("", "fn f() -> u32 { " + body + " }");
    EXPECT_EQ(e.malformation(), "");
    EXPECT_EQ(e.errors(), 0u) << e.error_message();
    EXPECT_TRUE(e.has_ident("f"));
    // The body's braces: their whole content is kept.
    uint32_t brace = first_open(e.item, 3);
    ASSERT_EQ(e.item[brace].delim, Delimiter::Brace);
    uint32_t inner = first_open(e.item, brace + 1);
    if (inner < e.item[brace].match) {
      EXPECT_TRUE(e.keeps_group_of_item(inner));
    }
  }
}

// Through the C interface, as the shim calls it, on a thread with a small
// stack: a body nesting 100,000 groups with a statement that does not
// parse. The complete parse gives up (at the bad statement or at the depth
// limit), the tolerant one never looks into the body, and nothing on the
// way walks the nesting recursively.
TEST(ExpandAdversarial, TolerantPathOnASmallStack) {
  const std::string deep = nest("{", "1", "}", kDeep);
  const std::string bad = "let = ;";
  const std::vector<std::string> bodies = {
      bad + " " + deep,
      deep + "; " + bad,
      "match x { " + nest("(", "_", ")", kDeep) + " => 1, } " + bad,
      nest("(", bad, ")", kDeep),
  };
  // The parser's stack budget and a margin (the sanitizers' frames are a
  // few times larger, and the budget is checked once per grammar level):
  // far less than any per-group recursion would need.
  const size_t stack = kParseStackBudget + (kSanitized ? 4 << 20 : 1 << 20);
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.substr(0, 12));
    SpanTable spans;
    TokenBuffer args = lex_ok("level = \"debug\"", spans);
    TokenBuffer item = lex_ok("pub fn f(x: u8) -> u32 { " + body + " }", spans);
    std::string input;
    wire_codec::Sent sent;
    encode_input(args, input, &sent);
    encode_input(item, input, &sent);

    int32_t status = -1;
    TokenBuffer out;
    bool decoded = false;
    ASSERT_TRUE(run_with_stack(stack, [&] {
      uint8_t* bytes = nullptr;
      size_t len = 0;
      status = kestrin_expand(reinterpret_cast<const uint8_t*>(input.data()),
                              input.size(), &bytes, &len);
      if (status == KESTRIN_OK) decoded = decode_output(bytes, len, out, &sent);
      kestrin_free(bytes, len);
    }));
    ASSERT_EQ(status, KESTRIN_OK);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(checks::malformation(out, 1 + spans_numbered(args) +
                                            spans_numbered(item)),
              "");
    EXPECT_EQ(checks::count_compile_errors(out), 0u);
    uint32_t brace = first_open(item, 6);
    ASSERT_EQ(item[brace].delim, Delimiter::Brace);
    EXPECT_TRUE(checks::contains_group(out, item, first_open(item, brace + 1)));
  }
}

TEST(ExpandAdversarial, HostileWireInputIsRefused) {
  std::string huge_len = "I";
  huge_len += '\0';
  put_u32(huge_len, 0xffffffffu);
  huge_len += "x";
  std::string deep_unclosed = repeat(std::string("(\1", 2), kDeep) + "E";
  const std::vector<std::string> cases = {
      huge_len, deep_unclosed, repeat(")", kDeep) + "EE",
      std::string("L\xff\xff\xff\x7f", 5),
      "E",    // one stream only
      "EE)",  // bytes after the two streams
  };
  for (const std::string& in : cases) {
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    size_t len = 1;
    EXPECT_EQ(kestrin_expand(reinterpret_cast<const uint8_t*>(in.data()),
                             in.size(), &out, &len),
              KESTRIN_BAD_INPUT);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(len, 0u);
  }
}

}  // namespace
}  // namespace kestrin::adversarial
