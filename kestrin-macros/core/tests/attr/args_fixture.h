// Argument lists lexed from text and parsed, with helpers that render the
// outcome for table-driven tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "attr/args.h"
#include "tokens/builder.h"
#include "tokens/lexer.h"

namespace kestrin::testing {

// `at` marks a position under the source text: the column of its `^`, on
// line 1. An empty marker is the end of the input (the call site).
inline std::string caret_position(std::string_view at) {
  size_t col = at.find('^');
  if (col == std::string_view::npos) return "0:0";
  return "1:" + std::to_string(col + 1);
}

// Rust text rendered the way emitted tokens are rendered.
inline std::string render(std::string_view text) {
  SpanTable spans;
  LexResult lexed = lex(text, spans);
  EXPECT_FALSE(lexed.error.has_value()) << text;
  return to_string(lexed.tokens);
}

class ParsedArgs {
 public:
  explicit ParsedArgs(std::string_view text) : text_(text) {
    LexResult lexed = lex(text, spans_);
    EXPECT_FALSE(lexed.error.has_value()) << text;
    tokens_ = std::move(lexed.tokens);
    result_ = parse_instrument_args(tokens_);
  }
  ParsedArgs(const ParsedArgs&) = delete;
  ParsedArgs& operator=(const ParsedArgs&) = delete;

  bool ok() const { return result_.args.has_value(); }
  // The record; fails the test (and returns an empty one) on an error.
  const InstrumentArgs& args() {
    EXPECT_TRUE(ok()) << text_ << " -> " << outcome();
    if (!ok()) result_.args.emplace(tokens_);
    return *result_.args;
  }
  // "ok", or "line:column message" of the error.
  std::string outcome() const {
    if (result_.error) return describe(*result_.error);
    return result_.args ? "ok" : "neither record nor error";
  }
  std::string describe(const ParseError& e) const {
    return position(e.span) + " " + e.message;
  }
  std::string position(SpanId s) const {
    SourcePos p = spans_.at(s);
    return std::to_string(p.line) + ":" + std::to_string(p.column);
  }
  // Renders what `emit_fn(builder)` appends.
  template <typename F>
  std::string emitted(F emit_fn) {
    TokenBuffer out;
    TokenBuilder b(out);
    emit_fn(b);
    return to_string(out);
  }
  const TokenBuffer& tokens() const { return tokens_; }
  const SpanTable& spans() const { return spans_; }

 private:
  std::string text_;
  SpanTable spans_;
  TokenBuffer tokens_;
  ArgsParseResult result_;
};

// A table row for a parse that must fail.
struct ErrorCase {
  const char* args;
  const char* at;  // `^` under the error's position; "" for the call site
  const char* message;
};

// The message alone: its first line (a help line may follow it; the
// help lines have tests of their own).
inline std::string first_line(std::string text) {
  return text.substr(0, text.find('\n'));
}

inline void expect_errors(std::initializer_list<ErrorCase> cases) {
  for (const ErrorCase& c : cases) {
    ParsedArgs parsed(c.args);
    EXPECT_EQ(first_line(parsed.outcome()),
              caret_position(c.at) + " " + c.message)
        << "args: " << c.args;
  }
}

}  // namespace kestrin::testing
