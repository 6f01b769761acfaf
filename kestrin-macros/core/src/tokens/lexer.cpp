/*
 * Turns Rust source text into a token buffer plus at most one error. The text is first normalized
 * and checked for valid UTF-8, then one loop picks a handler from the character at the cursor i_;
 * a handler pushes its tokens and moves the cursor on, or records an error and so ends the loop.
 * Quoted literals take two steps: a scanner finds the end, then the body is checked. Positions
 * come from a tracker that walks forward over the text, and a stack of open groups pairs the
 * delimiters.
 */
#include "tokens/lexer.h"

#include <utility>

#include "tokens/lexer_scan.h"
#include "tokens/literal.h"
#include "tokens/lexer_unicode.h"

namespace kestrin {
namespace {

using namespace lexer_detail;

// Resolves byte offsets to line:column. Offsets are asked for in increasing
// order, so the walk over the text is linear overall.
class PositionTracker {
 public:
  explicit PositionTracker(std::string_view s) : s_(s) {}
  SourcePos at(size_t offset) {
    for (; at_ < offset && at_ < s_.size(); ++at_) {
      unsigned char b = static_cast<unsigned char>(s_[at_]);
      if (b == '\n') {
        ++pos_.line;
        pos_.column = 1;
      } else if ((b & 0xC0) != 0x80) {
        // Columns count characters: a UTF-8 continuation byte (10xxxxxx) adds nothing, so the two
        // bytes of `é` move the column by one.
        ++pos_.column;
      }
    }
    return pos_;
  }

 private:
  std::string_view s_;
  size_t at_ = 0;
  SourcePos pos_{1, 1};
};

// Characters that make up operator tokens.
bool is_op_char(char c) {
  // `'` is left out because quote() handles it, so the `+` in `+'a` comes out alone, not joint.
  switch (c) {
    case '=': case '<': case '>': case '!': case '~': case '+': case '-':
    case '*': case '/': case '%': case '^': case '&': case '|': case '@':
    case '.': case ',': case ';': case ':': case '#': case '$': case '?':
      return true;
    default:
      return false;
  }
}

bool is_reserved_raw_ident(std::string_view name) {
  return name == "_" || name == "crate" || name == "self" || name == "Self" ||
         name == "super";
}

// Doc comment text as the string literal the compiler puts in its `doc`
// attribute: each character escaped the way `char::escape_debug` does.
std::string doc_literal(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    size_t len = 0;
    char32_t c = char_at(text, i, &len);
    switch (c) {
      case '\0': out += "\\0"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      default:
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && is_debug_escaped_non_ascii(c))) {
          std::string hex;
          for (char32_t v = c; v != 0; v >>= 4) hex.insert(hex.begin(), kHex[v & 15]);
          out += "\\u{" + hex + "}";
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

class Lexer {
 public:
  Lexer(std::string_view src, SpanTable& spans, LexResult& out)
      : s_(src), spans_(spans), out_(out), tracker_(src) {}

  void run();

 private:
  struct OpenGroup {
    Delimiter delim;
    size_t offset;
  };

  SpanId span_at(size_t offset) { return spans_.add(tracker_.at(offset)); }
  // Keeps the first error only. The handlers return right after calling it, and run() then stops
  // at its next failed() test.
  void fail(size_t offset, std::string message) {
    if (!out_.error) out_.error = LexError{std::move(message), tracker_.at(offset)};
  }
  bool failed() const { return out_.error.has_value(); }

  void skip_shebang();
  // Skips whitespace and plain comments; stops at a doc comment.
  void skip_trivia(size_t& i);
  // End of the block comment opening at `i`, or npos when unterminated.
  size_t block_comment_end(size_t i) const;
  void doc_comment();
  void open_group(Delimiter d);
  void close_group(Delimiter d);
  void punct();
  void ident_or_prefixed();
  void ident(size_t name_begin, bool raw);
  void quote();  // a lifetime or a char literal
  void literal(size_t end, const std::string& error);
  void quoted_literal(Scan scan);

  std::string_view s_;
  SpanTable& spans_;
  LexResult& out_;
  PositionTracker tracker_;
  size_t i_ = 0;
  Vec<OpenGroup> groups_;
};

void Lexer::run() {
  skip_shebang();
  while (!failed()) {
    skip_trivia(i_);
    // skip_trivia() itself can fail, on an unterminated comment, and then leaves the cursor on
    // that comment.
    if (failed() || i_ >= s_.size()) break;
    char c = s_[i_];
    switch (c) {
      case '/':
        if (i_ + 1 < s_.size() && (s_[i_ + 1] == '/' || s_[i_ + 1] == '*')) {
          doc_comment();
        } else {
          punct();
        }
        break;
      case '(': open_group(Delimiter::Paren); break;
      case '[': open_group(Delimiter::Bracket); break;
      case '{': open_group(Delimiter::Brace); break;
      case ')': close_group(Delimiter::Paren); break;
      case ']': close_group(Delimiter::Bracket); break;
      case '}': close_group(Delimiter::Brace); break;
      case '\'': quote(); break;
      case '"':
        quoted_literal(scan_double_quoted(s_, i_, "unterminated double quote string"));
        break;
      default:
        if (is_op_char(c)) {
          punct();
        } else if (is_digit(static_cast<unsigned char>(c))) {
          Scan scan = scan_number(s_, i_);
          literal(scan.end, scan.error);
        } else if (is_ident_start(char_at(s_, i_))) {
          ident_or_prefixed();
        } else {
          size_t len = 0;
          char32_t u = char_at(s_, i_, &len);
          std::string shown(s_.substr(i_, len));
          if (u < 0x20 || u == 0x7F || (u >= 0x80 && is_debug_escaped_non_ascii(u))) {
            shown = doc_literal(shown);  // "\u{..}": strip the quotes
            shown = shown.substr(1, shown.size() - 2);
          }
          fail(i_, "unknown start of token: " + shown);
        }
    }
  }
  if (!failed() && !groups_.empty()) {
    fail(groups_.back().offset, "this file contains an unclosed delimiter");
  }
}

// A first line `#!...` is skipped unless the `#!` starts an inner attribute
// (`#![...]`, possibly with whitespace or comments before the `[`).
void Lexer::skip_shebang() {
  if (s_.substr(0, 2) != "#!") return;
  // Probes with a separate cursor, so a `#![...]` attribute is still lexed from its `#`.
  size_t j = 2;
  skip_trivia(j);
  bool attribute = !failed() && j < s_.size() && s_[j] == '[';
  out_.error.reset();
  if (attribute) return;
  size_t eol = s_.find('\n');
  i_ = eol == std::string_view::npos ? s_.size() : eol;
}

size_t Lexer::block_comment_end(size_t i) const {
  size_t depth = 1;
  for (i += 2; i + 1 < s_.size();) {
    if (s_[i] == '/' && s_[i + 1] == '*') {
      ++depth;
      i += 2;
    } else if (s_[i] == '*' && s_[i + 1] == '/') {
      i += 2;
      if (--depth == 0) return i;
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

void Lexer::skip_trivia(size_t& i) {
  while (i < s_.size()) {
    size_t len = 0;
    char32_t c = char_at(s_, i, &len);
    if (is_whitespace(c)) {
      i += len;
      continue;
    }
    if (c != '/' || i + 1 >= s_.size()) return;
    char next = s_[i + 1];
    char after = i + 2 < s_.size() ? s_[i + 2] : '\0';
    char after2 = i + 3 < s_.size() ? s_[i + 3] : '\0';
    if (next == '/') {
      // `///` and `//!` are doc comments, while four or more slashes make a plain one.
      bool doc = after == '!' || (after == '/' && after2 != '/');
      if (doc) return;
      size_t eol = s_.find('\n', i);
      i = eol == std::string_view::npos ? s_.size() : eol;
    } else if (next == '*') {
      bool doc = after == '!' || (after == '*' && after2 != '*' && after2 != '/');
      if (doc) return;
      size_t end = block_comment_end(i);
      if (end == std::string_view::npos) {
        fail(i, "unterminated block comment");
        return;
      }
      i = end;
    } else {
      return;
    }
  }
}

// doc_comment = ("///" | "//!") text newline | ("/**" | "/*!") text "*/"
// becomes `#` `!`? `[doc = "text"]`, every token with the comment's span.
void Lexer::doc_comment() {
  size_t start = i_;
  bool block = s_[i_ + 1] == '*';
  bool inner = s_[i_ + 2] == '!';
  std::string_view text;
  if (block) {
    size_t end = block_comment_end(i_);
    if (end == std::string_view::npos) {
      fail(start, "unterminated block doc-comment");
      return;
    }
    text = s_.substr(i_ + 3, end - 2 - (i_ + 3));
    i_ = end;
  } else {
    size_t eol = s_.find('\n', i_);
    if (eol == std::string_view::npos) eol = s_.size();
    text = s_.substr(i_ + 3, eol - (i_ + 3));
    i_ = eol;
  }
  // normalize() has turned CRLF into LF, so a CR found here stands alone.
  if (text.find('\r') != std::string_view::npos) {
    fail(start, block ? "bare CR not allowed in block doc-comment"
                      : "bare CR not allowed in doc-comment");
    return;
  }
  // One span serves the whole attribute: `/// hi` becomes `#[doc = " hi"]`, with the space kept.
  SpanId span = span_at(start);
  TokenBuffer& t = out_.tokens;
  t.push_punct('#', Spacing::Alone, span);
  if (inner) t.push_punct('!', Spacing::Alone, span);
  t.push_open(Delimiter::Bracket, span, span);
  t.push_ident("doc", false, span);
  t.push_punct('=', Spacing::Alone, span);
  t.push_literal(doc_literal(text), span);
  t.push_close(span);
}

void Lexer::open_group(Delimiter d) {
  SpanId span = span_at(i_);
  out_.tokens.push_open(d, span, span);
  groups_.push_back(OpenGroup{d, i_});
  ++i_;
}

void Lexer::close_group(Delimiter d) {
  std::string shown(1, s_[i_]);
  if (groups_.empty()) {
    fail(i_, "unexpected closing delimiter: `" + shown + "`");
    return;
  }
  if (groups_.back().delim != d) {
    fail(i_, "mismatched closing delimiter: `" + shown + "`");
    return;
  }
  groups_.pop_back();
  out_.tokens.push_close(span_at(i_));
  ++i_;
}

// A punctuation character is joint when the next token, with nothing in
// between, is punctuation too (a `/` that opens a comment is not).
void Lexer::punct() {
  char c = s_[i_];
  char next = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
  char after = i_ + 2 < s_.size() ? s_[i_ + 2] : '\0';
  // In `=>` followed by a space, `=` is joint and `>` is alone; in `+// note` the `+` is alone
  // because a comment follows.
  bool joint = is_op_char(next) && !(next == '/' && (after == '/' || after == '*'));
  out_.tokens.push_punct(c, joint ? Spacing::Joint : Spacing::Alone, span_at(i_));
  ++i_;
}

// Identifiers and the prefixed forms that start like one: `r#name`,
// `r"..."`, `b'x'`, `b"..."`, `br"..."`, `c"..."`, `cr"..."`.
void Lexer::ident_or_prefixed() {
  char c = s_[i_];
  char next = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
  char after = i_ + 2 < s_.size() ? s_[i_ + 2] : '\0';
  if (c == 'r') {
    // Must come before the raw string test, as both start with `r#`: `r#type` is an identifier,
    // whereas `r#"a"#` has a quote and `r##"a"##` a second hash at this place.
    if (next == '#' && is_ident_start(char_at(s_, i_ + 2))) {
      ident(i_ + 2, true);
      return;
    }
    if (next == '#' || next == '"') {
      quoted_literal(scan_raw(s_, i_ + 1, "unterminated raw string"));
      return;
    }
  } else if (c == 'b' || c == 'c') {
    // `c'x'` matches none of these forms: it falls through to ident(), which rejects `c` as an
    // unknown prefix.
    bool bytes = c == 'b';
    if (bytes && next == '\'') {
      size_t end = 0;
      if (!scan_single_quoted(s_, i_ + 1, end)) {
        fail(i_, "unterminated byte constant");
        return;
      }
      // The single-quote scanner leaves the suffix out, unlike the other literal scanners, so it
      // is added here.
      quoted_literal(Scan{scan_suffix(s_, end), {}});
      return;
    }
    if (next == '"') {
      quoted_literal(scan_double_quoted(
          s_, i_ + 1,
          bytes ? "unterminated double quote byte string" : "unterminated C string"));
      return;
    }
    if (next == 'r' && (after == '"' || after == '#')) {
      quoted_literal(scan_raw(
          s_, i_ + 2, bytes ? "unterminated raw byte string" : "unterminated raw C string"));
      return;
    }
  }
  ident(i_, false);
}

void Lexer::ident(size_t name_begin, bool raw) {
  size_t end = scan_ident(s_, name_begin);
  std::string_view name = s_.substr(name_begin, end - name_begin);
  if (raw && is_reserved_raw_ident(name)) {
    fail(i_, "`" + std::string(name) + "` cannot be a raw identifier");
    return;
  }
  char next = end < s_.size() ? s_[end] : '\0';
  // Rust 2021 reserves an identifier directly followed by `#`, `"` or `'`: `foo"x"` is an error,
  // not `foo` and a string. Raw identifiers are exempt.
  if (!raw && (next == '#' || next == '"' || next == '\'')) {
    fail(i_, "prefix `" + std::string(s_.substr(i_, end - i_)) + "` is unknown");
    return;
  }
  out_.tokens.push_ident(name, raw, span_at(i_));
  i_ = end;
}

// lifetime = "'" ident | "'r#" ident ; otherwise a char literal.
void Lexer::quote() {
  size_t len = 0;
  char32_t first = char_at(s_, i_ + 1, &len);
  char32_t second = char_at(s_, i_ + 1 + len);
  // Looks two characters ahead: `'a'` has a quote after one character and is a char literal, `'a,`
  // is a lifetime, and `'\n'` fails the identifier test. Digits are let through so that `'1x` gets
  // its own error below.
  bool can_be_lifetime = second != '\'' && (is_ident_start(first) || is_digit(first));
  if (!can_be_lifetime) {
    size_t end = 0;
    if (!scan_single_quoted(s_, i_, end)) {
      fail(i_, "unterminated character literal");
      return;
    }
    quoted_literal(Scan{scan_suffix(s_, end), {}});
    return;
  }
  // A raw lifetime `'r#a` gives a joint `'` and the raw identifier `a`, under one span.
  if (first == 'r' && second == '#' && is_ident_start(char_at(s_, i_ + 3))) {
    size_t end = scan_ident(s_, i_ + 3);
    SpanId span = span_at(i_);
    out_.tokens.push_punct('\'', Spacing::Joint, span);
    out_.tokens.push_ident(s_.substr(i_ + 3, end - i_ - 3), true, span);
    i_ = end;
    return;
  }
  // Skips the first character unchecked: `'1x` is lexed, then rejected.
  size_t end = i_ + 1 + len;
  while (end < s_.size() && is_ident_continue(char_at(s_, end, &len))) end += len;
  char next = end < s_.size() ? s_[end] : '\0';
  if (next == '\'') {  // 'ab': a char literal of more than one character
    // The body check behind quoted_literal() rejects this, as it counts more than one character.
    quoted_literal(Scan{scan_suffix(s_, end + 1), {}});
    return;
  }
  if (is_digit(first)) {
    fail(i_, "lifetimes cannot start with a number");
    return;
  }
  if (next == '#') {
    fail(i_, "prefix `" + std::string(s_.substr(i_, end - i_)) + "` is unknown");
    return;
  }
  SpanId span = span_at(i_);
  out_.tokens.push_punct('\'', Spacing::Joint, span);
  out_.tokens.push_ident(s_.substr(i_ + 1, end - i_ - 1), false, span);
  i_ = end;
}

void Lexer::literal(size_t end, const std::string& error) {
  if (!error.empty()) {
    fail(i_, error);
    return;
  }
  out_.tokens.push_literal(s_.substr(i_, end - i_), span_at(i_));
  i_ = end;
}

void Lexer::quoted_literal(Scan scan) {
  // A scanner error wins, because without a proper end there is no body to check. The slice starts
  // at the cursor, prefix included, since quoted_literal_error() reads the kind of literal from
  // it.
  if (scan.error.empty()) {
    if (const char* bad = quoted_literal_error(s_.substr(i_, scan.end - i_))) {
      scan.error = bad;
    }
  }
  literal(scan.end, scan.error);
}

// Drops a byte order mark and turns CRLF into LF, as the compiler does
// before lexing. Returns the text to lex; `storage` holds it if changed.
std::string_view normalize(std::string_view source, std::string& storage) {
  if (source.substr(0, 3) == "\xEF\xBB\xBF") source.remove_prefix(3);
  if (source.find("\r\n") == std::string_view::npos) return source;
  storage.reserve(source.size());
  for (size_t i = 0; i < source.size(); ++i) {
    // Drops a CR only in front of an LF: `a\r\nb` becomes `a\nb`, and a lone CR stays.
    if (source[i] == '\r' && i + 1 < source.size() && source[i + 1] == '\n') continue;
    storage += source[i];
  }
  return storage;
}

}  // namespace

LexResult lex(std::string_view source, SpanTable& spans) {
  LexResult result;
  // Must live as long as `text`, which may point into it.
  std::string storage;
  std::string_view text = normalize(source, storage);
  // Must come before the lexer runs, whose scanners take valid UTF-8 for granted. Error positions
  // count in the normalized text, where CRLF is one character.
  size_t bad = find_invalid_utf8(text);
  if (bad != std::string_view::npos) {
    PositionTracker tracker(text);
    result.error = LexError{"invalid utf-8 in source", tracker.at(bad)};
    return result;
  }
  result.tokens.reserve(text.size() / 4, text.size() / 2);
  Lexer(text, spans, result).run();
  return result;
}

}  // namespace kestrin
