/*
 * Prints a token buffer as indented text in one pass from left to right. Each token is written
 * with a space before it unless the token itself or the one before it forbids that, and non-empty
 * braces and semicolons break lines. The indent depth, the line-start flag and the glue flag carry
 * the state from one token to the next. For example, `fn f() { a; }` comes out on three lines,
 * with `a;` indented by four spaces.
 */
#include "lib/pretty_print.h"

#include "syntax/parser.h"

namespace kestrin {
namespace {

class Printer {
 public:
  explicit Printer(const TokenBuffer& t) : t_(t) {}

  std::string run() {
    for (uint32_t i = 0; i < t_.size(); ++i) token(i);
    if (!out_.empty() && out_.back() != '\n') out_ += '\n';
    // The text is moved out, so a Printer serves a single run.
    return std::move(out_);
  }

 private:
  bool is_close(uint32_t i, Delimiter d) const {
    return i < t_.size() && t_[i].kind == TokenKind::Close && t_[i].delim == d;
  }
  // Does the line go on after a closing brace at i - 1? (`},`, `})`,
  // `} else`, `}.await`, `};`)
  bool continues_after_brace(uint32_t i) const {
    if (i >= t_.size()) return false;
    const Token& t = t_[i];
    // A following `}` goes on its own line, while `)` or `]` stays beside the brace.
    if (t.kind == TokenKind::Close) return t.delim != Delimiter::Brace;
    if (t.kind == TokenKind::Punct)
      return t.punct == ',' || t.punct == ';' || t.punct == '.' ||
             t.punct == '?';
    return t.kind == TokenKind::Ident && t_.is_ident(i, "else");
  }

  void newline() {
    out_ += '\n';
    at_line_start_ = true;
    glue_ = true;
  }
  // At a line start the indent takes the place of the space. Elsewhere `glue_`, set by the
  // previous token, or `tight`, asked for by this one, is enough to suppress it. The flag is
  // cleared at the end, so a token that wants to glue the next one must set it after this call.
  void write(const std::string& text, bool tight) {
    if (at_line_start_) {
      out_.append(4 * depth_, ' ');
      at_line_start_ = false;
    } else if (!glue_ && !tight) {
      out_ += ' ';
    }
    out_ += text;
    glue_ = false;
  }

  bool punct_at(uint32_t i, char c) const {
    return i < t_.size() && t_[i].kind == TokenKind::Punct && t_[i].punct == c;
  }
  // An identifier that can be called or indexed: not a keyword such as
  // `if` or `in` that a parenthesis may follow as an operand.
  bool callee_ident(uint32_t i) const {
    const Token& t = t_[i];
    return t.kind == TokenKind::Ident &&
           (t.raw || !is_keyword(t_.text(t)) || t_.text(t) == "self" ||
            t_.text(t) == "Self");
  }
  bool is_double_colon_tail(uint32_t i) const {
    return punct_at(i, ':') && i > 0 && punct_at(i - 1, ':') &&
           t_[i - 1].spacing == Spacing::Joint;
  }
  // No space before token i: `a::b`, `a.b`, `a: T`, `f(x)`, `m!`, `#[`.
  bool tight_before(uint32_t i) const {
    if (i == 0) return true;
    const Token& t = t_[i];
    const Token& p = t_[i - 1];
    // Tells a call or index from a separate operand: `f(x)` stays tight, but `if (x)` keeps its
    // space because `if` is a keyword.
    bool after_operand = callee_ident(i - 1) ||
                         p.kind == TokenKind::Literal ||
                         (p.kind == TokenKind::Close &&
                          p.delim != Delimiter::Brace) ||
                         punct_at(i - 1, '>');
    switch (t.kind) {
      case TokenKind::Close:
        return true;
      case TokenKind::Punct:
        if (t.punct == ',' || t.punct == ';' || t.punct == '.') return true;
        // A lone colon, as in `a: T`, is tight. In `a::b` the first colon is tight after the
        // operand `a`, and the second follows closely because the joint first one sets `glue_`.
        if (t.punct == ':')
          return t.spacing == Spacing::Alone ? !is_double_colon_tail(i)
                                             : after_operand;
        // Covers `#![` and `m!`; the `!` of `a != b` is joint, so it keeps its space.
        if (t.punct == '!')
          return punct_at(i - 1, '#') ||
                 (t.spacing == Spacing::Alone && callee_ident(i - 1));
        return false;
      case TokenKind::Open:
        if (t.delim != Delimiter::Paren && t.delim != Delimiter::Bracket)
          return false;
        return after_operand || punct_at(i - 1, '!') || punct_at(i - 1, '#');
      default:
        return false;
    }
  }
  // No space after token i: joint punctuation, `.`, the tail of `::`.
  bool glue_after(uint32_t i) const {
    const Token& t = t_[i];
    if (t.kind != TokenKind::Punct) return false;
    return t.spacing == Spacing::Joint || t.punct == '.' ||
           is_double_colon_tail(i);
  }

  void token(uint32_t i) {
    const Token& t = t_[i];
    switch (t.kind) {
      case TokenKind::Ident:
        write((t.raw ? "r#" : "") + std::string(t_.text(t)), tight_before(i));
        return;
      case TokenKind::Literal:
        write(std::string(t_.text(t)), tight_before(i));
        return;
      case TokenKind::Punct: {
        write(std::string(1, t.punct), tight_before(i));
        glue_ = glue_after(i);
        if (t.punct == ';') newline();
        return;
      }
      case TokenKind::Open:
        // Groups without visible delimiters add no text or indent; their content is printed in
        // place.
        if (t.delim == Delimiter::None) return;
        // An empty pair skips this branch and prints as `{}` on one line, leaving `depth_` alone.
        if (t.delim == Delimiter::Brace && !is_close(i + 1, Delimiter::Brace)) {
          write("{", false);
          ++depth_;
          newline();
          return;
        }
        write(delimiter_open_text(t.delim), tight_before(i));
        glue_ = true;
        return;
      case TokenKind::Close:
        if (t.delim == Delimiter::None) return;
        // Must mirror the test for the opening brace, or `depth_` would drift: with `{` at 4 and
        // `}` at 5 the pair is empty and no indent was added.
        if (t.delim == Delimiter::Brace && t_[t.match].match == i &&
            t.match + 1 != i) {
          // After a `;` the line is already broken, and a second break would leave a blank line.
          if (!at_line_start_) newline();
          // Lowered before writing, so the brace lines up with the line that opened it; the check
          // keeps the unsigned depth from wrapping below zero.
          if (depth_ > 0) --depth_;
          write("}", true);
          if (!continues_after_brace(i + 1)) newline();
          return;
        }
        write(delimiter_close_text(t.delim), true);
        // An empty body such as `fn f() {}` also ends its line, whereas `{},` goes on.
        if (t.delim == Delimiter::Brace && !continues_after_brace(i + 1))
          newline();
        return;
    }
  }

  const TokenBuffer& t_;
  std::string out_;
  uint32_t depth_ = 0;
  bool at_line_start_ = true;
  bool glue_ = true;
};

}  // namespace

std::string pretty_print(const TokenBuffer& tokens) {
  return Printer(tokens).run();
}

}  // namespace kestrin
