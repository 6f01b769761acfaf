// The attribute's arguments: the `InstrumentArgs` record and its values.
//
// Every value refers to tokens of the argument stream, which the driver owns
// and which outlives the record. Expressions and paths are nodes of the
// record's own syntax tree over that stream; changes made to them (the
// renaming of custom field values) go into the record's `rewrites` overlay,
// so copying a record copies it deeply.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/opt.h"
#include "base/vec.h"
#include "syntax/parser.h"
#include "syntax/tree.h"
#include "tokens/builder.h"
#include "tokens/token.h"

namespace kestrin {

struct InstrumentArgs;

// A string literal or an identifier: one token of the argument stream.
struct LitStrOrIdent {
  enum class Kind : uint8_t { LitStr, Ident };
  Kind kind = Kind::LitStr;
  uint32_t token = 0;
  static LitStrOrIdent LitStr(uint32_t token) { return {Kind::LitStr, token}; }
  static LitStrOrIdent Ident(uint32_t token) { return {Kind::Ident, token}; }
  // Appends exactly that token, with its own text and span.
  void emit(const InstrumentArgs& args, TokenBuilder& out) const;
};

struct Level {
  enum class Kind : uint8_t { TRACE, DEBUG, INFO, WARN, ERROR, UserPath };
  Kind kind = Kind::INFO;
  NodeId path = kNoNode;  // UserPath: a Path node of the record's tree
  static Level of(Kind k) { return Level{k, kNoNode}; }
  // `::kestrin::Level::INFO` (call-site span), or the user's path.
  void emit(const InstrumentArgs& args, TokenBuilder& out) const;
};

// Does the integer literal's value, read as an unsigned 64-bit number,
// equal n? False when the text is not such a number.
bool is_level(std::string_view integer_literal, uint64_t n);

enum class FormatMode : uint8_t { Unset, ViaDisplay, ViaDebug };

struct EventArgs {
  Opt<Level> event_level;
  FormatMode format_mode = FormatMode::Unset;
  Level level(Level default_level) const {
    return event_level ? *event_level : default_level;
  }
};

enum class FieldKind : uint8_t { DebugSigil, DisplaySigil, NoSigil };
// `?`, `%` or nothing, at the call site.
void emit(FieldKind kind, TokenBuilder& out);

struct FieldName {
  enum class Kind : uint8_t { DottedIdents, BracedExpr };
  Kind kind = Kind::DottedIdents;
  // DottedIdents: the tokens [first, end) of the identifiers and dots.
  // BracedExpr: the brace group's Open token is `first`.
  uint32_t first = 0;
  uint32_t end = 0;
  NodeId expr = kNoNode;  // BracedExpr: the expression inside the braces
  // DottedIdents: token indices of the first and last identifier.
  uint32_t first_ident() const { return first; }
  uint32_t last_ident() const { return end - 1; }
  void emit(const InstrumentArgs& args, TokenBuilder& out) const;
};

struct Field {
  FieldName field_name;
  Opt<NodeId> value_expr;  // an expression node of the record's tree
  FieldKind value_kind = FieldKind::NoSigil;
  void emit(const InstrumentArgs& args, TokenBuilder& out) const;
};

struct Fields {
  Vec<Field> fields;
  // For each field, the token index of the comma that followed it, if any.
  Vec<Opt<uint32_t>> commas;
  void emit(const InstrumentArgs& args, TokenBuilder& out) const;
};

// A set of identifiers compared by text; each keeps its token (span).
struct Skips {
  Vec<uint32_t> idents;  // token indices, in source order
  Vec<uint32_t> sorted;  // the same, ordered by printed text
  bool empty() const { return idents.empty(); }
  // `text` as printed: a raw identifier with its `r#`. Logarithmic, so
  // that long skip lists against long parameter lists stay cheap.
  bool contains(const TokenBuffer& tokens, std::string_view text) const;
};

struct InstrumentArgs {
  explicit InstrumentArgs(const TokenBuffer& stream)
      : tokens(&stream), tree(stream) {}

  const TokenBuffer* tokens;  // the argument stream (not owned)
  SyntaxTree tree;            // expressions and paths parsed from it
  Rewrites rewrites;          // changes made to custom field values

  Opt<Level> span_level;
  Opt<LitStrOrIdent> span_name;
  Opt<LitStrOrIdent> span_target;
  Opt<NodeId> parent_expr;
  Opt<NodeId> follows_from_expr;
  Skips skipped_params;
  bool skip_every_param = false;
  Opt<Fields> declared_fields;
  Opt<EventArgs> err_event;
  Opt<EventArgs> ret_event;
  Vec<ParseError> deferred_warnings;

  // `span_level`, or INFO.
  Level level() const;
  // `module_path!()` at the call site, or the target as written.
  void target(TokenBuilder& out) const;
  // `{ ... }`: one deprecated-constant warning item per deferred warning.
  void warnings(TokenBuilder& out) const;
  // Appends an expression or path node of the record's tree, with the
  // record's rewrites applied.
  void emit_node(NodeId node, TokenBuilder& out) const;
};

struct ArgsParseResult {
  Opt<InstrumentArgs> args;
  Opt<ParseError> error;  // exactly one of the two is set
};

// Parses the whole argument stream.
ArgsParseResult parse_instrument_args(const TokenBuffer& stream);

}  // namespace kestrin
