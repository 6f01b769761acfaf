// Field declarations of `fields(...)`, and their emission in the field
// syntax of the runtime library's span macro.
#include "attr/arg_parser.h"
#include "attr/keywords.h"

namespace kestrin {
namespace {

// sigil := "%" | "?"   (keeps `kind` when neither is next)
void parse_sigil(Parser& p, FieldKind& kind) {
  if (p.eat_punct("%")) kind = FieldKind::DisplaySigil;
  else if (p.eat_punct("?")) kind = FieldKind::DebugSigil;
}

// field_name := "{" expression "}" | any_ident ("." any_ident)*
Opt<FieldName> parse_field_name(ArgParser& ap) {
  Parser& p = ap.p();
  FieldName name;
  name.first = p.pos();
  if (p.peek_group(Delimiter::Brace)) {
    name.kind = FieldName::Kind::BracedExpr;
    name.end = p.tokens()[name.first].match + 1;
    ap.enter(Delimiter::Brace);
    name.expr = p.parse_expr();
    if (name.expr == kNoNode) return none;
    ap.leave();  // tokens after the expression fall to the leftover rule
    return name;
  }
  if (p.parse_name_any() == kNoNode) return none;
  while (p.eat_punct(".")) {
    if (p.parse_name_any() == kNoNode) return none;
  }
  name.end = p.pos();
  return name;
}

// field := sigil? field_name ("=" sigil? expression)?
Opt<Field> parse_field(ArgParser& ap) {
  Parser& p = ap.p();
  Field field;
  parse_sigil(p, field.value_kind);
  Opt<FieldName> name = parse_field_name(ap);
  if (!name) return none;
  field.field_name = *name;
  if (!p.eat_punct("=")) return field;
  parse_sigil(p, field.value_kind);  // replaces a sigil before the name
  NodeId value = p.parse_expr();
  if (value == kNoNode) return none;
  field.value_expr = value;
  return field;
}

}  // namespace

// fields := "fields" "(" (field ("," field)* ","?)? ")"
Opt<Fields> parse_fields(ArgParser& ap) {
  Parser& p = ap.p();
  if (!p.expect_keyword(kw::fields) || !ap.enter(Delimiter::Paren))
    return none;
  Fields out;
  while (!p.at_end()) {
    uint32_t groups = ap.enter_fragments();
    Opt<Field> field = parse_field(ap);
    if (!field) return none;
    ap.leave_fragments(groups);
    out.fields.push_back(std::move(*field));
    out.commas.emplace_back();
    if (p.at_end()) break;
    uint32_t comma = p.pos();
    if (!p.expect_punct(",")) return none;
    out.commas.back() = comma;
  }
  ap.leave();
  return out;
}

void emit(FieldKind kind, TokenBuilder& out) {
  if (kind == FieldKind::DebugSigil) out.op("?", kCallSite);
  else if (kind == FieldKind::DisplaySigil) out.op("%", kCallSite);
}

void FieldName::emit(const InstrumentArgs& args, TokenBuilder& out) const {
  if (kind == Kind::DottedIdents) {
    print_range(args.tree, first, end, &args.rewrites, out.buffer());
    return;
  }
  out.open(Delimiter::Brace, kCallSite);
  args.emit_node(expr, out);
  out.close(kCallSite);
}

// `name = sigil value`, `name = ::kestrin::field::Empty`, or `sigil name`.
void Field::emit(const InstrumentArgs& args, TokenBuilder& out) const {
  if (!value_expr && value_kind != FieldKind::NoSigil) {
    kestrin::emit(value_kind, out);
    field_name.emit(args, out);
    return;
  }
  field_name.emit(args, out);
  out.op("=", kCallSite);
  if (value_expr) {
    kestrin::emit(value_kind, out);
    // The runtime's span macro takes the value as an `expr` fragment of
    // edition 2021, which refuses a leading `const` (an edition-2024
    // `const { .. }` value): parentheses make it one operand.
    uint32_t first = args.tree.node(*value_expr).first;
    if (args.tokens->is_ident(first, "const")) {
      out.open(Delimiter::Paren, kCallSite);
      args.emit_node(*value_expr, out);
      out.close(kCallSite);
    } else {
      args.emit_node(*value_expr, out);
    }
  } else {
    out.op("::", kCallSite).ident("kestrin", kCallSite);
    out.op("::", kCallSite).ident("field", kCallSite);
    out.op("::", kCallSite).ident("Empty", kCallSite);
  }
}

// Each field followed by the comma that followed it in the source.
void Fields::emit(const InstrumentArgs& args, TokenBuilder& out) const {
  for (size_t i = 0; i < fields.size(); ++i) {
    fields[i].emit(args, out);
    if (i < commas.size() && commas[i])
      out.copy(*args.tokens, *commas[i], *commas[i] + 1);
  }
}

}  // namespace kestrin
