// Levels: the three written forms and the emitted level expression.
#include <cctype>

#include "attr/arg_parser.h"
#include "attr/keywords.h"
#include "attr/messages.h"
#include "tokens/literal.h"

namespace kestrin {
namespace {

struct NamedLevel {
  std::string_view name;      // as written in a string, any ASCII case
  std::string_view constant;  // the runtime library's constant
  Level::Kind kind;
};
// Row order is load-bearing: `level_numbered` indexes by number minus one and `Level::emit` by the
// enumerator's value, so the rows must follow the order of `Level::Kind`, with TRACE first.
constexpr NamedLevel kLevels[] = {
    {"trace", "TRACE", Level::Kind::TRACE}, {"debug", "DEBUG", Level::Kind::DEBUG},
    {"info", "INFO", Level::Kind::INFO},    {"warn", "WARN", Level::Kind::WARN},
    {"error", "ERROR", Level::Kind::ERROR},
};

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) {
      // The cast to unsigned char matters: `std::tolower` is undefined for a negative `char`,
      // which a non-ASCII byte in the user's string can be.
      return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

Opt<Level> level_named(std::string_view text) {
  Opt<std::string> value = string_literal_value(text);
  if (!value) return none;
  for (const NamedLevel& l : kLevels)
    if (equals_ignoring_ascii_case(*value, l.name)) return Level::of(l.kind);
  return none;
}

// 1 is TRACE, ..., 5 is ERROR.
Opt<Level> level_numbered(std::string_view text) {
  for (uint64_t n = 1; n <= 5; ++n)
    if (is_level(text, n)) return Level::of(kLevels[n - 1].kind);
  return none;
}

}  // namespace

bool is_level(std::string_view integer_literal, uint64_t n) {
  Opt<uint64_t> value = integer_literal_value(integer_literal);
  return value && *value == n;
}

// level := "level" "=" (string literal | integer literal | path)
Opt<Level> parse_level(ArgParser& ap) {
  Parser& p = ap.p();
  if (!p.expect_keyword(kw::level) || !p.expect_punct("=")) return none;
  uint32_t groups = ap.enter_fragments();
  Parser::Lookahead look(p);
  Opt<Level> level;
  if (look.string_literal()) {
    level = level_named(p.tokens().text(p.pos()));
  } else if (look.integer_literal()) {
    level = level_numbered(p.tokens().text(p.pos()));
  } else if (look.ident()) {
    NodeId path = p.parse_path(Parser::PathStyle::Expr);
    if (path == kNoNode) return none;
    ap.leave_fragments(groups);
    return Level{Level::Kind::UserPath, path};
  } else {
    look.error();
    return none;
  }
  // The literal is consumed either way; an unknown level is reported at the
  // token after it, and the help line names the literal.
  std::string_view literal = p.tokens().text(p.pos());
  p.bump();
  if (!level) {
    p.fail(attr_messages::kUnknownLevel);
    p.add_help("help: `" + std::string(literal) +
               "` is not a level: write a level name such as \"debug\", a "
               "number 1-5, or a path such as `kestrin::Level::DEBUG`");
    return level;
  }
  ap.leave_fragments(groups);
  return level;
}

void Level::emit(const InstrumentArgs& args, TokenBuilder& out) const {
  if (kind == Kind::UserPath) {
    args.emit_node(path, out);
    return;
  }
  // `UserPath` has returned above, and must: its value, 5, is one past the table's last row.
  std::string_view constant = kLevels[static_cast<size_t>(kind)].constant;
  out.op("::", kCallSite).ident("kestrin", kCallSite);
  out.op("::", kCallSite).ident("Level", kCallSite);
  out.op("::", kCallSite).ident(constant, kCallSite);
}

}  // namespace kestrin
