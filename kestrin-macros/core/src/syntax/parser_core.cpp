// The parser's cursor, errors, lookahead and depth guard.
#include <algorithm>

#include "syntax/parser.h"

namespace kestrin {

// The test is on the bare text and knows nothing of raw identifiers, so callers must let `r#fn`
// through before asking, as peek_nonkeyword_ident does.
bool is_keyword(std::string_view s, Edition edition) {
  // Called for every identifier the parser looks at: bucket by length so
  // that most identifiers are refused after a comparison or two.
  auto any_of = [&](std::initializer_list<std::string_view> words) {
    for (std::string_view w : words)
      if (w == s) return true;
    return false;
  };
  if (s.empty()) return false;
  char c = s[0];
  // Each word listed below starts with a lowercase ASCII letter, except `Self` and `_`, so a name
  // like `HashMap` is refused on one character. A new word that starts differently must be
  // admitted here too.
  if (!((c >= 'a' && c <= 'z') || c == 'S' || c == '_')) return false;
  bool y2018 = edition >= Edition::E2018;
  switch (s.size()) {
    case 1: return c == '_';
    case 2: return any_of({"as", "do", "fn", "if", "in"});
    case 3:
      // `dyn` and `try` are in the list for every edition and the second operand takes them back
      // before 2018: "dyn" gives false for E2015, "let" gives true.
      return any_of({"box", "dyn", "for", "let", "mod", "mut", "pub", "ref",
                     "try", "use"}) &&
             (y2018 || (s != "dyn" && s != "try"));
    case 4:
      return any_of({"else", "enum", "impl", "loop", "move", "priv", "self",
                     "Self", "true", "type"});
    case 5:
      if (s == "async" || s == "await") return y2018;
      return any_of({"break", "const", "crate", "false", "final", "macro",
                     "match", "super", "trait", "where", "while",
                     "yield"});
    case 6:
      return any_of({"become", "extern", "return", "static", "struct",
                     "typeof", "unsafe"});
    case 7: return any_of({"unsized", "virtual"});
    case 8: return any_of({"abstract", "continue", "override"});
    default: return false;
  }
}

// The tokens and the tree are held by reference and must outlive the parser. An empty limits_
// means the cursor is in no entered group.
Parser::Parser(const TokenBuffer& tokens, uint32_t begin, uint32_t end,
               SyntaxTree& tree, Edition edition)
    : toks_(tokens), tree_(tree), edition_(edition), pos_(begin), limit_(end),
      begin_(begin), end_(end) {}

// Steps over whole trees by jumping from an Open to just past its Close. With `a ( b c ) d` at
// indices 0 to 5 and the cursor at 0, n = 2 goes 0, 1, 5 and returns 5.
uint32_t Parser::ahead_walk(uint32_t n) const {
  uint32_t p = pos_;
  while (p < limit_) {
    if (n == 0) return p;
    const Token& t = toks_[p];
    p = t.kind == TokenKind::Open ? t.match + 1 : p + 1;
    --n;
  }
  // Too few trees left: the limit is what peek_token turns into nullptr.
  return limit_;
}

bool Parser::peek_ident(std::string_view text, uint32_t n) const {
  const Token* t = peek_token(n);
  return t != nullptr && t->kind == TokenKind::Ident && !t->raw &&
         toks_.text(*t) == text;
}

bool Parser::peek_nonkeyword_ident(uint32_t n) const {
  const Token* t = peek_token(n);
  if (t == nullptr || t->kind != TokenKind::Ident) return false;
  // A raw identifier is a name whatever its text, so `r#match` passes without a keyword test.
  return t->raw || !is_keyword(toks_.text(*t), edition_);
}

bool Parser::peek_declared_name(uint32_t n) const {
  if (peek_nonkeyword_ident(n)) return true;
  const Token* t = peek_token(n);
  if (t == nullptr || t->kind != TokenKind::Ident) return false;
  std::string_view text = toks_.text(*t);
  // Under E2021 `async` is a keyword in the first list and not in the second, so it passes; `fn`
  // is in both and is refused. For E2015 the two calls agree and nothing more is admitted.
  return is_keyword(text, edition_) && !is_keyword(text, Edition::E2015);
}

bool Parser::peek_literal(uint32_t n) const {
  const Token* t = peek_token(n);
  return t != nullptr && t->kind == TokenKind::Literal;
}

bool Parser::peek_string_literal(uint32_t n) const {
  const Token* t = peek_token(n);
  return t != nullptr && t->kind == TokenKind::Literal &&
         (t->literal == LiteralKind::Str || t->literal == LiteralKind::RawStr);
}

bool Parser::peek_integer_literal(uint32_t n) const {
  const Token* t = peek_token(n);
  return t != nullptr && t->kind == TokenKind::Literal &&
         t->literal == LiteralKind::Integer;
}

// `'` joint to an identifier at token p, both before `end`.
static bool lifetime_tokens_at(const TokenBuffer& toks, uint32_t p,
                               uint32_t end) {
  // The bound is tested first because p may be the limit itself, which is what ahead() returns
  // when no tree is left.
  return p + 1 < end && toks[p].kind == TokenKind::Punct &&
         toks[p].punct == '\'' && toks[p].spacing == Spacing::Joint &&
         toks[p + 1].kind == TokenKind::Ident;
}

// An invisible group at token p whose whole content is `'a`.
static bool lifetime_group_at(const TokenBuffer& toks, uint32_t p,
                              uint32_t end) {
  if (p >= end || toks[p].kind != TokenKind::Open ||
      toks[p].delim != Delimiter::None)
    return false;
  uint32_t close = toks[p].match;
  // With the Open at 10, the quote is at 11, the name at 12 and the Close at 13, so the Close must
  // be exactly p + 3; anything longer holds more than the lifetime.
  return close == p + 3 && lifetime_tokens_at(toks, p + 1, close);
}

bool Parser::peek_lifetime(uint32_t n) const {
  uint32_t p = ahead(n);
  return lifetime_tokens_at(toks_, p, limit_) ||
         lifetime_group_at(toks_, p, limit_);
}

// Meaningful only where peek_lifetime(n) holds: whatever is not a lifetime group gives 2, even a
// tree that is no lifetime.
uint32_t Parser::lifetime_trees(uint32_t n) const {
  return lifetime_group_at(toks_, ahead(n), limit_) ? 1 : 2;
}

bool Parser::peek_block(uint32_t n) const {
  uint32_t p = ahead(n);
  // Fragments passed on through several macros nest their groups.
  while (p < limit_ && toks_[p].kind == TokenKind::Open) {
    const Token& t = toks_[p];
    if (t.delim == Delimiter::Brace) return true;
    if (t.delim != Delimiter::None) return false;
    uint32_t inner = p + 1;
    // The inner group must fill the outer one. With the outer Open at 4 and its Close at 9, the
    // inner Open at 5 must match 8; an empty group or one with further tokens is refused.
    if (inner >= t.match || toks_[inner].kind != TokenKind::Open ||
        toks_[inner].match + 1 != t.match)
      return false;
    p = inner;
  }
  return false;
}

// Starts at 1 because peek_punct_at has checked the first character and its spacing. The spacing
// of the last character is not looked at, so ".." also matches the front of `..=`: test the longer
// operator first.
bool Parser::peek_punct_rest(uint32_t at, std::string_view op) const {
  for (size_t i = 1; i < op.size(); ++i) {
    uint32_t p = at + static_cast<uint32_t>(i);
    if (p >= limit_) return false;
    const Token& t = toks_[p];
    if (t.kind != TokenKind::Punct || t.punct != op[i]) return false;
    if (i + 1 < op.size() && t.spacing != Spacing::Joint) return false;
  }
  return true;
}

uint32_t Parser::angle_match(uint32_t i) const {
  if (angle_matches_.empty()) {
    // The extra element keeps the table non-empty even for an empty input, since an empty table
    // means "not computed yet".
    angle_matches_.assign(end_ - begin_ + 1, kNoMatch);
    // One stack of open `<` per group level.
    Vec<Vec<uint32_t>> open(1);
    for (uint32_t k = begin_; k < end_; ++k) {
      const Token& t = toks_[k];
      if (t.kind == TokenKind::Open) {
        // A fresh stack for the group keeps a `>` inside it from closing a `<` outside.
        open.emplace_back();
      } else if (t.kind == TokenKind::Close) {
        if (open.size() > 1) open.pop_back();
      } else if (t.kind == TokenKind::Punct) {
        Vec<uint32_t>& level = open.back();
        if (t.punct == ';') {
          // Any `<` still open at this level keeps kNoMatch.
          level.clear();
        } else if (t.punct == '<') {
          level.push_back(k);
        } else if (t.punct == '>' && !level.empty()) {
          // In `A<fn() -> B>` the first `>` belongs to the arrow and is passed over, so the last
          // one closes the `<`.
          bool arrow = k > 0 && toks_[k - 1].kind == TokenKind::Punct &&
                       toks_[k - 1].punct == '-' &&
                       toks_[k - 1].spacing == Spacing::Joint;
          if (!arrow) {
            // The innermost open `<` is paired first: in `A<B<C>>`, indices 0 to 6, 3 gets 5 and
            // then 1 gets 6.
            angle_matches_[level.back() - begin_] = k;
            level.pop_back();
          }
        }
      }
    }
  }
  return i >= begin_ && i < end_ ? angle_matches_[i - begin_] : kNoMatch;
}

bool Parser::eat_keyword(std::string_view kw) {
  if (!peek_ident(kw)) return false;
  ++pos_;
  return true;
}

bool Parser::eat_punct(std::string_view op) {
  if (!peek_punct(op)) return false;
  // Each punctuation character is its own token, so `..=` moves the cursor by three.
  pos_ += static_cast<uint32_t>(op.size());
  return true;
}

bool Parser::expect_keyword(std::string_view kw) {
  if (eat_keyword(kw)) return true;
  fail("expected `" + std::string(kw) + "`");
  return false;
}

bool Parser::expect_punct(std::string_view op) {
  if (eat_punct(op)) return true;
  fail("expected `" + std::string(op) + "`");
  return false;
}

void Parser::bump() {
  if (pos_ >= limit_) return;
  const Token& t = toks_[pos_];
  pos_ = t.kind == TokenKind::Open ? t.match + 1 : pos_ + 1;
}

void Parser::bump_token() {
  // On an Open the cursor stays put: stepping inside without enter_group would leave limit_ at the
  // outer group's end.
  if (pos_ < limit_ && toks_[pos_].kind != TokenKind::Open) ++pos_;
}

static const char* delimiter_display(Delimiter d) {
  switch (d) {
    case Delimiter::Paren: return "parentheses";
    case Delimiter::Brace: return "curly braces";
    case Delimiter::Bracket: return "square brackets";
    case Delimiter::None: return "invisible group";
  }
  return "group";
}

// The group's Close becomes the limit, so at_end() turns true there and lookahead cannot see past
// it. The outer limit is saved first for the way out; on a mismatch the cursor and limits are
// unchanged.
bool Parser::enter_group(Delimiter d) {
  if (!peek_group(d)) {
    fail(std::string("expected ") + delimiter_display(d));
    return false;
  }
  limits_.push_back(limit_);
  limit_ = toks_[pos_].match;
  ++pos_;
  return true;
}

// On failure the group has not been left: limits_ still holds its entry and the cursor stays at
// the leftover token, which the error points at.
bool Parser::leave_group() {
  if (!at_end()) {
    fail_unexpected();
    return false;
  }
  leave_group_unchecked();
  return true;
}

void Parser::leave_group_unchecked() {
  if (limits_.empty()) return;
  // Must come before limit_ is restored, since limit_ is still the index of this group's Close.
  // Tokens left inside are skipped.
  pos_ = limit_ + 1;  // past the Close
  limit_ = limits_.back();
  limits_.pop_back();
}

void Parser::rewind(Start s) {
  tree_.rollback(s.marker);
  // Rewinding never crosses a group boundary: callers rewind within the
  // group they started in.
  pos_ = s.token;
  // Positions decide what counts as raised since: an error at token 12 is dropped by a rewind to
  // 10 and kept by a rewind to 15.
  if (error_ && error_pos_ >= s.token && !depth_error_) error_.reset();
}

SpanId Parser::current_span() const {
  if (pos_ < limit_) return toks_[pos_].span;
  // The limit may be the end of the buffer, where there is no token to read, so the size is tested
  // first.
  if (limit_ < toks_.size() && toks_[limit_].kind == TokenKind::Close)
    return toks_[limit_].span;
  return kCallSite;
}

NodeId Parser::fail(std::string_view message) {
  SpanId s = current_span();
  return fail_at(message, s, s);
}

NodeId Parser::fail_at(std::string_view message, SpanId span, SpanId last) {
  if (!error_) {
    error_ = ParseError{std::string(message), span, last};
    // This is the cursor, not the place of `span`: rewind compares it with token indices.
    error_pos_ = pos_;
  }
  return kNoNode;
}

// The line goes to whichever error is recorded, which may be an earlier one if the caller's own
// failure was ignored.
void Parser::add_help(std::string_view line) {
  if (!error_) return;
  error_->message += '\n';
  error_->message += line;
}

NodeId Parser::fail_unexpected() {
  // An invisible group has no closing character to name, so it falls through to the plain message.
  if (limit_ < toks_.size() && toks_[limit_].kind == TokenKind::Close &&
      toks_[limit_].delim != Delimiter::None) {
    return fail(std::string("unexpected token, expected `") +
                delimiter_close_text(toks_[limit_].delim) + "`");
  }
  return fail("unexpected token");
}

// Like the tests below, it records the alternative before testing it, so a later message() names
// it even though it did not match.
bool Parser::Lookahead::keyword(std::string_view kw) {
  tried_.push_back({kw, true});
  return p_.peek_ident(kw);
}

bool Parser::Lookahead::punct(std::string_view op) {
  tried_.push_back({op, true});
  return p_.peek_punct(op);
}

bool Parser::Lookahead::string_literal() {
  tried_.push_back({"string literal", false});
  return p_.peek_string_literal();
}

bool Parser::Lookahead::integer_literal() {
  tried_.push_back({"integer literal", false});
  return p_.peek_integer_literal();
}

bool Parser::Lookahead::literal() {
  tried_.push_back({"literal", false});
  return p_.peek_literal();
}

bool Parser::Lookahead::ident() {
  tried_.push_back({"identifier", false});
  return p_.peek_nonkeyword_ident();
}

bool Parser::Lookahead::lifetime() {
  tried_.push_back({"lifetime", false});
  return p_.peek_lifetime();
}

bool Parser::Lookahead::group(Delimiter d) {
  tried_.push_back({delimiter_display(d), false});
  return p_.peek_group(d);
}

// For tests the caller has made itself. Only a view of `display` is kept, so its text must live
// until the message is built.
bool Parser::Lookahead::other(bool matches, std::string_view display) {
  tried_.push_back({display, false});
  return matches;
}

void Parser::Lookahead::append_tried(std::string& m, const Tried& t) const {
  if (t.quoted) m += '`';
  m += t.text;
  if (t.quoted) m += '`';
}

// Two alternatives read "expected `fn` or identifier"; three read "expected one of: `fn`,
// `struct`, identifier".
std::string Parser::Lookahead::message() const {
  if (tried_.empty()) return "unexpected token";
  std::string m = tried_.size() > 2 ? "expected one of: " : "expected ";
  for (size_t i = 0; i < tried_.size(); ++i) {
    if (i > 0) m += tried_.size() == 2 ? " or " : ", ";
    append_tried(m, tried_[i]);
  }
  return m;
}

NodeId Parser::Lookahead::error() { return p_.fail(message()); }

// The address of the calling frame: stacks grow downwards on every
// target the macro runs on. (The frame address, not a local's: sanitizers
// may move locals to a heap-allocated fake stack.)
static uintptr_t stack_position() {
#if defined(__GNUC__) || defined(__clang__)
  return reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
#else
  volatile char probe = 0;
  return reinterpret_cast<uintptr_t>(&probe);
#endif
}

Parser::DepthGuard::DepthGuard(Parser& p) : p_(p), ok_(true) {
  uintptr_t here = stack_position();
  // The outermost guard sets the base, so the budget covers only the stack used below it.
  if (p_.depth_ == 0) p_.stack_base_ = here;
  // Counted even when the guard then refuses, because the destructor always subtracts one.
  ++p_.depth_;
  // The first comparison keeps the unsigned subtraction from wrapping when this frame lies above
  // the base.
  bool stack_spent = p_.stack_base_ > here &&
                     p_.stack_base_ - here > kParseStackBudget;
  // Once too deep, every guard refuses: retrying other readings at
  // shallower levels would only descend to the same nesting again.
  if (p_.depth_ > kMaxParseDepth || stack_spent || p_.depth_error_) {
    ok_ = false;
    if (!p_.depth_error_) {
      // It replaces an error that a rewind would have forgotten.
      p_.error_.reset();
      // fail() keeps an existing error, so the reset has to precede it. Setting the flag
      // afterwards makes this happen once per parser.
      p_.fail("nesting too deep");
      p_.depth_error_ = true;
    }
  }
}

}  // namespace kestrin
