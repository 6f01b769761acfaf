// Recursive-descent parser over a token buffer, building a SyntaxTree.
//
// The cursor walks token trees: inside a group it never passes the group's
// Close. Every parse function returns the node it finished or kNoNode on
// failure; the first error is kept and every later one is ignored, so a
// failed parse yields exactly one error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/opt.h"
#include "base/vec.h"
#include "syntax/tree.h"
#include "tokens/token.h"

namespace kestrin {

struct ParseError {
  std::string message;
  SpanId span;       // where the compiler should point
  SpanId last_span;  // end of a multi-token node; == span otherwise
};

// Grammar restrictions on expressions.
namespace ExprRestrict {
enum : uint8_t {
  None = 0,
  NoStruct = 1 << 0,  // conditions and scrutinees: no struct literal
  Stmt = 1 << 1,      // statement position: a block-like expression ends it
  NoLet = 1 << 2,     // `let` only in conditions
};
}

// Editions change a few keywords (`async`, `dyn`, `try`, `gen`).
enum class Edition : uint8_t { E2015, E2018, E2021, E2024 };

// Nesting is a parse error ("nesting too deep"), never a stack overflow.
// The compiler runs a procedural macro on its own thread, whose stack
// (8 MiB, of which about 7 are left when the macro is called) is what the
// recursion may use. A nesting level of a construct (`Vec<`, `(` in a
// pattern, `{` in an expression) takes two or three grammar levels and
// 0.5 to 1 KiB of stack in the optimised core: the stack budget is what
// binds first, at some thousands of levels of any construct, above what
// the compiler itself takes; the level count only bounds very small frames.
inline constexpr uint32_t kMaxParseDepth = 16384;
inline constexpr size_t kParseStackBudget = 3u << 20;

class Parser {
 public:
  // Parses tokens [begin, end) of `tokens` (a whole group's content, or a
  // whole stream) into `tree`.
  Parser(const TokenBuffer& tokens, uint32_t begin, uint32_t end,
         SyntaxTree& tree, Edition edition = Edition::E2021);

  // ---- Whole-input entry points: tokens left over are an error. ----
  NodeId parse_source_file();  // inner attributes and items
  NodeId parse_fn_item_whole();  // one complete function item
  // Runs `parse_one`, then requires the end of the input.
  template <typename F>
  NodeId whole(F parse_one) {
    NodeId n = parse_one();
    if (n == kNoNode) return kNoNode;
    if (!at_end()) return fail_unexpected();
    return n;
  }

  // ---- Grammar rules (syntax/parse_*.cpp). ----
  // Attributes, visibility, names.
  bool parse_outer_attrs();          // zero or more `#[...]`
  bool parse_inner_attrs();          // zero or more `#![...]`
  NodeId parse_visibility();         // kNoNode with no error when absent
  NodeId parse_name();               // standard identifier rule: no keywords
  NodeId parse_name_any();           // any identifier, keywords included
  NodeId parse_lifetime();
  // Paths: expression style (`a::<T>::b`) or type style (`a<T>::b`), mod
  // style (no generic arguments).
  enum class PathStyle : uint8_t { Expr, Type, Mod };
  NodeId parse_path(PathStyle style);
  NodeId parse_generic_args();       // at `<` or `::<`
  // Generics.
  NodeId parse_generics();           // kNoNode with no error when no `<`
  NodeId parse_where_clause();       // kNoNode with no error when absent
  NodeId parse_bounds();
  NodeId parse_bound_lifetimes();    // at `for`: `for<'a, 'b>`
  // Types.
  NodeId parse_type();
  NodeId parse_type_no_bounds();     // no `+` at the top (`&dyn A`)
  NodeId parse_return_type();        // kNoNode with no error when no `->`
  // Patterns.
  NodeId parse_pat();                // top level: or-patterns allowed
  NodeId parse_pat_no_alt();
  // Expressions.
  NodeId parse_expr(uint8_t restrict = ExprRestrict::None);
  NodeId parse_block();              // `{ ... }` with inner attributes
  NodeId parse_stmt();               // one statement
  // Items.
  NodeId parse_item();               // attributes, visibility, any item
  NodeId parse_fn_sig();             // from qualifiers to the where clause
  NodeId parse_param_list();
  // Does an item start at token tree n, after any outer attributes there?
  // (Statements use it to tell item statements from expressions.)
  bool peek_item_after_attrs(uint32_t n = 0) const;
  // A macro invocation `path ! group` (or `macro_rules! name { }`) at the
  // cursor, for the callers of every position.
  bool peek_macro_call() const;

  // ---- Cursor. ----
  uint32_t pos() const { return pos_; }
  bool at_end() const { return pos_ >= limit_; }
  const TokenBuffer& tokens() const { return toks_; }
  // ---- Expressions part: how many groups the cursor is inside (a rewind
  // is only safe at the group depth of its start). ----
  uint32_t group_depth() const { return static_cast<uint32_t>(limits_.size()); }
  SyntaxTree& tree() { return tree_; }
  Edition edition() const { return edition_; }

  // The index of the n-th token tree ahead (n = 0 is the next one), or the
  // current limit when there are fewer. This lookahead runs several times
  // per token: the common cases are inline, the next tree without a walk.
  uint32_t ahead(uint32_t n = 0) const {
    if (n == 0) return pos_ < limit_ ? pos_ : limit_;
    return ahead_walk(n);
  }
  const Token* peek_token(uint32_t n = 0) const {
    uint32_t p = ahead(n);
    return p < limit_ ? &toks_[p] : nullptr;
  }

  bool peek_ident(uint32_t n = 0) const {  // any identifier
    const Token* t = peek_token(n);
    return t != nullptr && t->kind == TokenKind::Ident;
  }
  // Exact, not raw. Out of line: inlined, its text comparison makes the
  // frames of the recursive rules larger in sanitizer builds.
  bool peek_ident(std::string_view text, uint32_t n = 0) const;
  bool peek_keyword(std::string_view kw, uint32_t n = 0) const {
    return peek_ident(kw, n);
  }
  bool peek_nonkeyword_ident(uint32_t n = 0) const;  // standard identifier rule
  // A name being declared (an item, a binding, a parameter): the standard
  // rule, and also the words that are keywords only from edition 2018
  // (`async`, `await`, `dyn`, `try`). The macro cannot know the crate's
  // edition, and where a name is declared no keyword reading applies.
  bool peek_declared_name(uint32_t n = 0) const;
  bool peek_literal(uint32_t n = 0) const;
  bool peek_string_literal(uint32_t n = 0) const;  // "..." or r"..."
  bool peek_integer_literal(uint32_t n = 0) const;
  // `'a`, or an invisible group holding only `'a` (a `$lt:lifetime`
  // fragment); either is one Lifetime node.
  bool peek_lifetime(uint32_t n = 0) const;
  // How many token trees the lifetime at tree n takes: 2, or 1 for a group.
  uint32_t lifetime_trees(uint32_t n = 0) const;
  // A brace group, or an invisible group holding only one (a `$b:block`
  // fragment) at tree n.
  bool peek_block(uint32_t n = 0) const;
  bool peek_group(Delimiter d, uint32_t n = 0) const {
    const Token* t = peek_token(n);
    return t != nullptr && t->kind == TokenKind::Open && t->delim == d;
  }
  // Punctuation sequence at the cursor, e.g. "::", "->", "..=": every
  // character but the last joint to the next. Token-based lookahead: n counts
  // tokens here, and a group counts as one.
  bool peek_punct(std::string_view op) const { return peek_punct_at(pos_, op); }
  bool peek_punct_at(uint32_t token_index, std::string_view op) const {
    // Most tests fail at the first character.
    if (op.empty() || token_index >= limit_) return false;
    const Token& t = toks_[token_index];
    if (t.kind != TokenKind::Punct || t.punct != op[0]) return false;
    if (op.size() == 1) return true;
    return t.spacing == Spacing::Joint && peek_punct_rest(token_index, op);
  }

  // Consuming. `eat_*` consumes and returns true on a match; `expect_*`
  // fails with "expected `op`" otherwise.
  bool eat_keyword(std::string_view kw);
  bool eat_punct(std::string_view op);
  bool expect_keyword(std::string_view kw);
  bool expect_punct(std::string_view op);
  void bump();             // one token tree
  void bump_token();       // one token (never an Open)

  // Groups: enter the group at the cursor; leave it (failing at the first
  // token left inside with "unexpected token, expected `)`" and the like),
  // or leave it without checking.
  bool enter_group(Delimiter d);  // fails with "expected parentheses" etc.
  bool leave_group();
  void leave_group_unchecked();

  // Nodes.
  using Marker = SyntaxTree::Marker;
  struct Start {
    Marker marker;
    uint32_t token;
  };
  Start start() const { return {tree_.mark(), pos_}; }
  NodeId finish(NodeKind kind, Start s, uint16_t flags = 0) {
    return tree_.finish(kind, s.marker, s.token, pos_, flags);
  }
  // Backtracking: drop the nodes since `s`, rewind, and forget any error
  // raised since (when the error was raised after `s`).
  void rewind(Start s);

  // ---- Errors. ----
  bool failed() const { return error_.has_value(); }
  const Opt<ParseError>& error() const { return error_; }
  // Records an error at the next token (or at the end-of-input position),
  // unless one is already recorded; returns kNoNode.
  // The message is a view: the text is copied only when recorded, and a
  // literal argument builds no string at the call.
  NodeId fail(std::string_view message);
  NodeId fail_at(std::string_view message, SpanId span, SpanId last);
  NodeId fail_unexpected();  // "unexpected token" / end-of-group message
  // Appends a help line ("\n" and `line`) to the recorded error.
  void add_help(std::string_view line);
  // Where an error at the cursor points: the next token, else the close
  // delimiter of the enclosing group, else the call site.
  SpanId current_span() const;

  // One-token lookahead that names every alternative tested.
  class Lookahead {
   public:
    explicit Lookahead(Parser& p) : p_(p) {}
    bool keyword(std::string_view kw);   // display: `kw`
    bool punct(std::string_view op);     // display: `op`
    bool string_literal();               // display: string literal
    bool integer_literal();              // display: integer literal
    bool literal();                      // display: literal
    bool ident();                        // display: identifier
    bool lifetime();                     // display: lifetime
    bool group(Delimiter d);             // display: parentheses/braces/brackets
    bool other(bool matches, std::string_view display);
    // "expected X", "expected X or Y", "expected one of: X, Y, Z".
    std::string message() const;
    NodeId error();  // records message() at the cursor

   private:
    // What was tried, kept as the caller's text (a literal: it outlives
    // the lookahead) and written out only for a message.
    struct Tried {
      std::string_view text;
      bool quoted;  // a keyword or punctuation, shown in backquotes
    };
    void append_tried(std::string& m, const Tried& t) const;
    Parser& p_;
    Vec<Tried> tried_;
  };

  // The `>` that closes the `<` at token index i within its group (every
  // `<` and `>` counted as angle brackets, but the `>` of `->`; a `;`
  // ends them all), or kNoMatch. Computed for the parser's whole input
  // once, when first asked: asking at every level of `A<B<C<...>>>` stays
  // linear.
  static constexpr uint32_t kNoMatch = 0xFFFFFFFFu;
  uint32_t angle_match(uint32_t i) const;

  // ---- Depth. ----
  // RAII guard: fails with "nesting too deep" beyond kMaxParseDepth.
  // The error it raises stays through a rewind: no alternative reading
  // can get below a nesting the parser cannot descend into.
  class DepthGuard {
   public:
    explicit DepthGuard(Parser& p);
    ~DepthGuard() { --p_.depth_; }
    bool ok() const { return ok_; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

   private:
    Parser& p_;
    bool ok_;
  };

 private:
  friend class DepthGuard;
  uint32_t ahead_walk(uint32_t n) const;
  // peek_punct_at past a matching, joint first character.
  bool peek_punct_rest(uint32_t token_index, std::string_view op) const;
  const TokenBuffer& toks_;
  SyntaxTree& tree_;
  Edition edition_;
  uint32_t pos_;
  uint32_t limit_;
  Vec<uint32_t> limits_;  // enclosing limits while inside groups
  uint32_t begin_;  // the input: tokens [begin_, end_)
  uint32_t end_;
  mutable Vec<uint32_t> angle_matches_;  // indexed from begin_
  uint32_t depth_ = 0;
  uintptr_t stack_base_ = 0;  // where the first guard stood
  bool depth_error_ = false;
  Opt<ParseError> error_;
  uint32_t error_pos_ = 0;  // token index the error was raised at
};

// Rust's strict and reserved keywords for an edition (the standard
// identifier rule refuses them). `self`, `Self`, `super`, `crate` are
// keywords too.
bool is_keyword(std::string_view text, Edition edition = Edition::E2021);

}  // namespace kestrin
