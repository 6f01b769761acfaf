// The argument-list loop, the `keyword = value` forms, and the record's
// accessors.
#include "attr/args.h"

#include "attr/arg_parser.h"
#include "attr/keywords.h"
#include "attr/messages.h"
#include "attr/suggest.h"

namespace kestrin {
namespace {

namespace msg = attr_messages;

// A guard that refuses a repeated argument: fails at the keyword or literal
// that selected the row, before anything is consumed.
bool refuse(Parser& p, std::string_view message) {
  p.fail(message);
  return false;
}

// str_arg := K "=" (string literal | identifier)
Opt<LitStrOrIdent> parse_str_arg(ArgParser& ap, std::string_view k) {
  Parser& p = ap.p();
  if (!p.expect_keyword(k) || !p.expect_punct("=")) return none;
  bool identifier = p.peek_ident();
  Opt<LitStrOrIdent> value = parse_lit_str_or_ident(ap);
  // A keyword is named by the error itself; anything else is explained.
  if (!value && !identifier)
    p.add_help("help: `" + std::string(k) +
               "` takes a string literal or an identifier, such as `" +
               std::string(k) + " = \"name\"`");
  return value;
}

// expr_arg := K "=" expression
Opt<NodeId> parse_expr_arg(ArgParser& ap, std::string_view k) {
  Parser& p = ap.p();
  if (!p.expect_keyword(k) || !p.expect_punct("=")) return none;
  NodeId e = p.parse_expr();
  if (e == kNoNode) return none;
  return e;
}

// The warning entry for a token tree that no alternative matched: the
// lookahead's list, at the whole tree, and for an identifier near one of
// the keywords, that keyword.
ParseError unrecognised(const Parser& p, const Parser::Lookahead& look) {
  const Token& t = *p.peek_token();
  SpanId s = t.kind == TokenKind::Open ? t.group_span : t.span;
  std::string message = look.message();
  if (t.kind == TokenKind::Ident && !t.raw)
    message += did_you_mean(p.tokens().text(t),
                            {kw::name, kw::target, kw::parent,
                             kw::follows_from, kw::level, kw::skip,
                             kw::skip_all, kw::fields, kw::err, kw::ret});
  return ParseError{std::move(message), s, s};
}

// What stands between a key and its value at token index i: a `=` that is
// no part of `==` or `=>`, or a `:` that is no part of `::` (`levl: "x"`,
// as the event macros write `target:`).
bool key_separator(const Parser& p, uint32_t i) {
  if (p.peek_punct_at(i, "="))
    return !p.peek_punct_at(i, "==") && !p.peek_punct_at(i, "=>");
  return p.peek_punct_at(i, ":") && !p.peek_punct_at(i, "::");
}

// Where the value of an unrecognised `key = value` that starts at token i
// ends at the latest: at the next `,`, at the next `identifier =` after its
// first tree (the key of another argument, or `identifier :`), or at the
// end of the group.
// Values never overlap, so reading many of them stays linear.
uint32_t value_limit(const Parser& p, uint32_t i) {
  const TokenBuffer& t = p.tokens();
  for (bool first = true; i < t.size() && t[i].kind != TokenKind::Close;
       first = false) {
    if (t[i].kind == TokenKind::Punct && t[i].punct == ',') return i;
    if (!first && t[i].kind == TokenKind::Ident && key_separator(p, i + 1))
      return i;
    i = t[i].kind == TokenKind::Open ? t[i].match + 1 : i + 1;
  }
  return i;
}

// The value of an unrecognised `key = value`: an expression, read as the
// value of `parent =` is; when none is there (`= ?x`, `= Vec<u8>`), every
// token tree up to its limit. The expression is read by a parser of its
// own, so that a failure inside a group leaves this parser's cursor where
// it was.
void skip_value(Parser& p) {
  uint32_t stop = value_limit(p, p.pos());
  SyntaxTree scratch(p.tokens());
  Parser value(p.tokens(), p.pos(), stop, scratch, p.edition());
  if (value.parse_expr() != kNoNode) stop = value.pos();
  while (!p.at_end() && p.pos() < stop) p.bump();
}

// Consumes one unrecognised argument: an identifier with its `= value`
// (or `: value`) or its `(...)`, a `= value` left after another argument
// (`err = "x"`), or else one token tree. None of it is then read as an
// argument of its own: the literal of `levl = "debug"` would name the span.
void skip_unrecognised(Parser& p) {
  bool ident = p.peek_ident();
  if (ident && p.peek_group(Delimiter::Paren, 1)) {
    p.bump();
    p.bump();
    return;
  }
  if (ident && key_separator(p, p.ahead(1))) p.bump();
  if (!key_separator(p, p.pos())) {
    p.bump();
    return;
  }
  p.bump_token();
  skip_value(p);
}

// args := (argument | "," | unrecognised)*
// unrecognised := identifier (("=" | ":") value | "(" ... ")")
//               | ("=" | ":") value | any token tree
//
// The alternatives are tested in a fixed order; the lookahead names them
// all, in that order, when none matches.
bool parse_arg_list(ArgParser& ap, InstrumentArgs& args) {
  Parser& p = ap.p();
  while (!p.at_end()) {
    if (p.peek_group(Delimiter::None)) {
      // A fragment holding arguments (`$m:meta`, a bare `$lit`): read
      // through it as if it were not there.
      Parser::DepthGuard guard(p);
      if (!guard.ok()) return false;
      uint32_t n = ap.enter_fragments();
      if (!parse_arg_list(ap, args)) return false;
      ap.leave_fragments(n);
      continue;
    }
    Parser::Lookahead look(p);
    if (look.keyword(kw::name)) {
      if (args.span_name) return refuse(p, msg::kDuplicateName);
      args.span_name = parse_str_arg(ap, kw::name);
      if (!args.span_name) return false;
    } else if (look.string_literal()) {
      if (args.span_name) return refuse(p, msg::kDuplicateName);
      args.span_name = parse_lit_str_or_ident(ap);
      if (!args.span_name) return false;
    } else if (look.keyword(kw::target)) {
      if (args.span_target) return refuse(p, msg::kDuplicateTarget);
      args.span_target = parse_str_arg(ap, kw::target);
      if (!args.span_target) return false;
    } else if (look.keyword(kw::parent)) {
      if (args.parent_expr) return refuse(p, msg::kDuplicateParent);
      args.parent_expr = parse_expr_arg(ap, kw::parent);
      if (!args.parent_expr) return false;
    } else if (look.keyword(kw::follows_from)) {
      if (args.follows_from_expr) return refuse(p, msg::kDuplicateFollowsFrom);
      args.follows_from_expr = parse_expr_arg(ap, kw::follows_from);
      if (!args.follows_from_expr) return false;
    } else if (look.keyword(kw::level)) {
      if (args.span_level) return refuse(p, msg::kDuplicateLevel);
      args.span_level = parse_level(ap);
      if (!args.span_level) return false;
    } else if (look.keyword(kw::skip)) {
      // An empty `skip()` counts as not given.
      if (!args.skipped_params.empty()) return refuse(p, msg::kDuplicateSkip);
      if (args.skip_every_param) return refuse(p, msg::kSkipAndSkipAll);
      Opt<Skips> skips = parse_skips(ap);
      if (!skips) return false;
      args.skipped_params = std::move(*skips);
    } else if (look.keyword(kw::skip_all)) {
      if (args.skip_every_param) return refuse(p, msg::kDuplicateSkipAll);
      if (!args.skipped_params.empty()) return refuse(p, msg::kSkipAndSkipAll);
      p.bump();
      args.skip_every_param = true;
    } else if (look.keyword(kw::fields)) {
      if (args.declared_fields) return refuse(p, msg::kDuplicateFields);
      args.declared_fields = parse_fields(ap);
      if (!args.declared_fields) return false;
    } else if (look.keyword(kw::err)) {
      // A later `err` replaces an earlier one.
      p.bump();
      args.err_event = parse_event_args(ap);
      if (!args.err_event) return false;
    } else if (look.keyword(kw::ret)) {
      p.bump();
      args.ret_event = parse_event_args(ap);
      if (!args.ret_event) return false;
    } else if (look.punct(",")) {
      p.bump();
    } else {
      // Unrecognised input never fails the parse: one warning per
      // argument, at its first token.
      args.deferred_warnings.push_back(unrecognised(p, look));
      skip_unrecognised(p);
    }
  }
  return true;
}

}  // namespace

// lit_str_or_ident := string literal | identifier (no Rust keyword)
Opt<LitStrOrIdent> parse_lit_str_or_ident(ArgParser& ap) {
  Parser& p = ap.p();
  uint32_t groups = ap.enter_fragments();
  uint32_t at = p.pos();
  Opt<LitStrOrIdent> value;
  if (p.peek_string_literal()) {
    p.bump();
    value = LitStrOrIdent::LitStr(at);
  } else if (p.parse_name() != kNoNode) {
    value = LitStrOrIdent::Ident(at);
  }
  if (value) ap.leave_fragments(groups);
  return value;
}

void LitStrOrIdent::emit(const InstrumentArgs& args, TokenBuilder& out) const {
  out.copy(*args.tokens, token, token + 1);
}

Level InstrumentArgs::level() const {
  return span_level ? *span_level : Level::of(Level::Kind::INFO);
}

void InstrumentArgs::target(TokenBuilder& out) const {
  if (span_target) {
    span_target->emit(*this, out);
    return;
  }
  out.ident("module_path", kCallSite).op("!", kCallSite);
  out.open(Delimiter::Paren, kCallSite).close(kCallSite);
}

void InstrumentArgs::emit_node(NodeId node, TokenBuilder& out) const {
  print_node(tree, node, &rewrites, out.buffer());
}

ArgsParseResult parse_instrument_args(const TokenBuffer& stream) {
  ArgsParseResult result;
  InstrumentArgs args(stream);
  {
    Parser p(stream, 0, stream.size(), args.tree);
    ArgParser ap(p);
    // A failed value parser has always recorded its error; the fallback
    // keeps a partly filled record from ever being returned.
    if (!parse_arg_list(ap, args)) p.fail_unexpected();
    // The loop's own error wins over tokens left inside a group.
    if (p.failed()) result.error = p.error();
    else result.error = ap.leftover_error();
  }
  if (!result.error) result.args = std::move(args);
  return result;
}

}  // namespace kestrin
