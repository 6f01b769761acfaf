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
  // No space before token i: `a::b`, `a.b`, `a: T`, `f(`, `m!`, `#[`.
  bool tight_before(uint32_t i) const {
    const Token& t = t_[i];
    if (i == 0) return true;
    uint32_t prev = i - 1;
    if (t_[prev].kind == TokenKind::Open) prev = i - 1;
    if (t.kind == TokenKind::Punct) {
      if (t.punct == ',' || t.punct == ';' || t.punct == '.') return true;
      if (t.punct == ':' ) return true;  // `a: T` and the first of `::`
      if (t.punct == '!' && t_[prev].kind == TokenKind::Ident &&
          t.spacing == Spacing::Alone && callee_ident(prev))
        return true;  // a macro call
      return false;
    }
    if (t.kind == TokenKind::Open &&
        (t.delim == Delimiter::Paren || t.delim == Delimiter::Bracket)) {
      if (callee_ident(prev)) return true;
      if (punct_at(prev, '!') || punct_at(prev, '#')) return true;
      const Token& p = t_[prev];
      return p.kind == TokenKind::Close && p.delim != Delimiter::Brace;
    }
    if (t.kind == TokenKind::Close) return true;
    return false;
  }
  // No space after token i: after `::`, `.`, `&`-less openers.
  bool glue_after(uint32_t i) const {
    const Token& t = t_[i];
    if (t.kind != TokenKind::Punct) return false;
    if (t.spacing == Spacing::Joint) return true;
    if (t.punct == '.') return true;
    // The second `:` of `::`.
    return t.punct == ':' && i > 0 && punct_at(i - 1, ':') &&
           t_[i - 1].spacing == Spacing::Joint;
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
        bool tight = tight_before(i) &&
                     !(t.punct == ':' && i > 0 && punct_at(i - 1, ':') &&
                       t_[i - 1].spacing == Spacing::Joint && false);
        // `a::b` but `x ::y` never: a path's `::` after `=` keeps a space.
        if (t.punct == ':' && t.spacing == Spacing::Joint)
          tight = i > 0 && t_[i - 1].kind != TokenKind::Punct &&
                  t_[i - 1].kind != TokenKind::Open;
        write(std::string(1, t.punct), tight);
        glue_ = glue_after(i);
        if (t.punct == ';') newline();
        return;
      }
      case TokenKind::Open:
        if (t.delim == Delimiter::None) return;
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
        if (t.delim == Delimiter::Brace && t_[t.match].match == i &&
            t.match + 1 != i) {
          if (!at_line_start_) newline();
          if (depth_ > 0) --depth_;
          write("}", true);
          if (!continues_after_brace(i + 1)) newline();
          return;
        }
        write(delimiter_close_text(t.delim), true);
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
