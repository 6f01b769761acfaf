#include "expand/span_expr.h"

#include <algorithm>
#include <string>
#include <vector>

#include "expand/body_scan.h"
#include "expand/params.h"
#include "expand/renamer.h"
#include "item/compile_error.h"

namespace kestrin {
namespace {

constexpr std::string_view kSkipMissing =
    "attempting to skip non-existent parameter";

// A set of names, sorted once: long skip lists and field lists against
// long parameter lists stay n log n.
class NameSet {
 public:
  void add(std::string name) { names_.push_back(std::move(name)); }
  void seal() { std::sort(names_.begin(), names_.end()); }
  bool contains(const std::string& name) const {
    return std::binary_search(names_.begin(), names_.end(), name);
  }

 private:
  std::vector<std::string> names_;
};

// The first name of `skip(...)` that no entry records, if any.
std::optional<uint32_t> missing_skip(const InstrumentArgs& args,
                                     const std::vector<ParamEntry>& entries) {
  if (args.skipped_params.empty()) return std::nullopt;
  NameSet recorded_names;
  for (const ParamEntry& e : entries) recorded_names.add(e.recorded.printed());
  recorded_names.seal();
  for (uint32_t token : args.skipped_params.idents)
    if (!recorded_names.contains(printed_ident(*args.tokens, token)))
      return token;
  return std::nullopt;
}

// The names of custom fields that take a parameter's place: `a` and `a.a`
// do, `a.b` and `{ A }` do not.
NameSet shadowing_names(const InstrumentArgs& args) {
  NameSet names;
  if (args.declared_fields) {
    for (const Field& f : args.declared_fields->fields) {
      if (f.field_name.kind != FieldName::Kind::DottedIdents) continue;
      std::string first =
          printed_ident(*args.tokens, f.field_name.first_ident());
      if (first == printed_ident(*args.tokens, f.field_name.last_ident()))
        names.add(std::move(first));
    }
  }
  names.seal();
  return names;
}

bool recorded(const InstrumentArgs& args, const NameSet& shadowing,
              const ParamEntry& entry) {
  std::string name = entry.recorded.printed();
  return !args.skip_every_param && !entry.conditional &&
         !args.skipped_params.contains(*args.tokens, name) &&
         !shadowing.contains(name);
}

// The entries recorded as fields, in declaration order.
using Recorded = std::vector<const ParamEntry*>;
Recorded recorded_entries(const InstrumentArgs& args,
                          const std::vector<ParamEntry>& entries) {
  NameSet shadowing = shadowing_names(args);
  Recorded out;
  for (const ParamEntry& e : entries)
    if (recorded(args, shadowing, e)) out.push_back(&e);
  return out;
}

// `::kestrin::__private::debug(&a)` for a `Formatted` parameter; for a
// `Primitive` one, whose type is only known by its name,
// `::kestrin::__private::Native(&a).__kestrin_field()`: native when the
// type records natively, through `Debug` otherwise. Either is a thin value
// of the runtime's `Value` trait. The `&` carries the binding's span, so
// that a type that cannot be recorded is reported at the parameter.
void emit_param_value(const ParamEntry& entry, TokenBuilder& b) {
  bool native = entry.kind == RecordType::Primitive;
  b.path({"kestrin", "__private", native ? "Native" : "debug"});
  b.open(Delimiter::Paren).op("&", entry.binding.span);
  entry.binding.emit(b);
  b.close();
  if (native) {
    // At the parameter too: a type of neither reading is reported there.
    TokenBuilder at(b.buffer(), entry.binding.span);
    at.op(".").ident("__kestrin_field").open(Delimiter::Paren).close();
  }
}

// The recorded name without `r#`, at its span.
void emit_param_name(const ParamEntry& entry, TokenBuilder& b) {
  b.string(entry.recorded.name, entry.recorded.span);
}

// `("a", &<value>)`, an element of the field array.
void emit_param_field(const ParamEntry& entry, TokenBuilder& out) {
  TokenBuilder b(out.buffer(), kCallSite);
  b.open(Delimiter::Paren);
  emit_param_name(entry, b);
  b.op(",").op("&");
  emit_param_value(entry, b);
  b.close();
}

// The recorded name of a custom field: a string literal of the dotted
// name as written (a single identifier without `r#`), or the braced
// constant expression.
void emit_custom_name(const InstrumentArgs& args, const FieldName& name,
                      TokenBuilder& b) {
  if (name.kind == FieldName::Kind::BracedExpr) {
    args.emit_node(name.expr, b);
    return;
  }
  const TokenBuffer& tokens = *args.tokens;
  std::string text;
  if (name.first_ident() == name.last_ident()) {
    text = std::string(tokens.text(name.first_ident()));
  } else {
    for (uint32_t i = name.first; i < name.end; ++i)
      text += tokens[i].kind == TokenKind::Ident ? printed_ident(tokens, i) : ".";
  }
  b.string(text, tokens[name.first_ident()].span);
}

// A custom field's value: `(v)`, `::kestrin::field::debug(&(v))` (`?`) or
// `::kestrin::field::display(&(v))` (`%`), where `v` is the value as
// written or, for `?a.b` / `%a.b`, the named place.
void emit_custom_value(const InstrumentArgs& args, const Field& f,
                       TokenBuilder& b) {
  bool wrapped = f.value_kind != FieldKind::NoSigil;
  if (wrapped) {
    b.path({"kestrin", "field",
            f.value_kind == FieldKind::DebugSigil ? "debug" : "display"});
    b.open(Delimiter::Paren).op("&");
  }
  b.open(Delimiter::Paren);
  if (f.value_expr) {
    args.emit_node(*f.value_expr, b);
  } else {
    print_range(args.tree, f.field_name.first, f.field_name.end,
                &args.rewrites, b.buffer());
  }
  b.close();
  if (wrapped) b.close();
}

// Whether a custom field is declared without a value or sigil.
bool empty_field(const Field& f) {
  return !f.value_expr && f.value_kind == FieldKind::NoSigil;
}

// `(name, <value>)` for a custom field: `&::kestrin::field::Empty`, or
// `::kestrin::__private::value(&<custom value>)`.
void emit_custom_field(const InstrumentArgs& args, const Field& f,
                       TokenBuilder& b) {
  b.open(Delimiter::Paren);
  emit_custom_name(args, f.field_name, b);
  b.op(",");
  if (empty_field(f)) {
    b.op("&").path({"kestrin", "field", "Empty"});
  } else {
    b.path({"kestrin", "__private", "value"}).open(Delimiter::Paren).op("&");
    emit_custom_value(args, f, b);
    b.close();
  }
  b.close();
}

// `self` and `Self` in custom field values name what they name in the
// function: the renamer maps each recorded name to its binding.
void rename_field_values(InstrumentArgs& args,
                         const std::vector<ParamEntry>& entries,
                         std::optional<NodeRef> self_type) {
  if (!args.declared_fields) return;
  IdentAndTypesRenamer renamer;
  for (const ParamEntry& e : entries)
    renamer.ident_replacements.emplace_back(e.recorded, e.binding);
  if (self_type) renamer.type_replacements.emplace_back("Self", *self_type);
  for (const Field& f : args.declared_fields->fields)
    if (f.value_expr) renamer.visit(args.tree, *f.value_expr, args.rewrites);
}

}  // namespace

void emit_span_name(const InstrumentArgs& args, std::string_view fn_name,
                    TokenBuilder& out) {
  if (args.span_name) {
    args.span_name->emit(args, out);
  } else {
    out.string(fn_name, kCallSite);
  }
}

void emit_follows_from(const InstrumentArgs& args, TokenBuilder& out) {
  if (!args.follows_from_expr) return;
  TokenBuilder b(out.buffer(), kCallSite);
  b.ident("for").ident("__kestrin_cause").ident("in");
  args.emit_node(*args.follows_from_expr, b);
  b.open(Delimiter::Brace);
  b.ident("__kestrin_attr_span").op(".").ident("follows_from");
  b.open(Delimiter::Paren).ident("__kestrin_cause").close().op(";");
  b.close();
}

namespace {

// Whether an expression of the arguments may leave the code it is moved
// into (a `?`, `return` or `.await` in it).
bool leaves_early(const InstrumentArgs& args, NodeId expr) {
  const Node& n = args.tree.node(expr);
  return may_leave_early(*args.tokens, n.first, n.end, true);
}

bool any_value_leaves_early(const InstrumentArgs& args) {
  if (args.parent_expr && leaves_early(args, *args.parent_expr)) return true;
  if (args.follows_from_expr && leaves_early(args, *args.follows_from_expr))
    return true;
  if (!args.declared_fields) return false;
  for (const Field& f : args.declared_fields->fields) {
    if (f.value_expr && leaves_early(args, *f.value_expr)) return true;
    if (f.field_name.kind == FieldName::Kind::BracedExpr &&
        leaves_early(args, f.field_name.expr))
      return true;
  }
  return false;
}

// The construction of the span with its fields, `<head> &[$fields])`,
// followed by the follows-from links when given:
// `{ let __kestrin_attr_span = <new>; for cause in .. { .. }
// __kestrin_attr_span }`. `<head>` is, inside the closure,
// `__kestrin_span.build(` (`__kestrin_span.parent($parent).build(` with a
// parent), and otherwise
// `::kestrin::Span::__new($level, $target, $name, $parent_or_current, `.
void emit_new_span(const InstrumentArgs& args, const Recorded& fields,
                   std::string_view fn_name, bool in_closure,
                   TokenBuilder& out) {
  TokenBuilder b(out.buffer(), kCallSite);
  bool follows = args.follows_from_expr.has_value();
  if (follows) {
    b.open(Delimiter::Brace);
    b.ident("let").ident("__kestrin_attr_span").op("=");
  }
  if (in_closure) {
    b.ident("__kestrin_span").op(".");
    if (args.parent_expr) {
      b.ident("parent").open(Delimiter::Paren);
      args.emit_node(*args.parent_expr, b);
      b.close().op(".");
    }
    b.ident("build").open(Delimiter::Paren);
  } else {
    b.path({"kestrin", "Span", "__new"}).open(Delimiter::Paren);
    args.level().emit(args, b);
    b.op(",");
    args.target(b);
    b.op(",");
    emit_span_name(args, fn_name, b);
    b.op(",");
    if (args.parent_expr) {
      b.path({"kestrin", "__private", "explicit_parent"});
      b.open(Delimiter::Paren);
      args.emit_node(*args.parent_expr, b);
      b.close();
    } else {
      b.path({"kestrin", "__private", "Parent", "Current"});
    }
    b.op(",");
  }
  b.op("&").open(Delimiter::Bracket);
  for (const ParamEntry* e : fields) {
    emit_param_field(*e, b);
    b.op(",");
  }
  if (args.declared_fields) {
    for (const Field& f : args.declared_fields->fields) {
      emit_custom_field(args, f, b);
      b.op(",");
    }
  }
  b.close();
  b.close();
  if (follows) {
    b.op(";");
    emit_follows_from(args, b);
    b.ident("__kestrin_attr_span");
    b.close();
  }
}

// The most fields the runtime takes as a tuple.
constexpr size_t kMaxTupleFields = 12;

// A custom field whose value costs nothing to take and runs no code of the
// user's: no value, or a literal (with or without a sigil), under a dotted
// name.
bool constant_field(const InstrumentArgs& args, const Field& f) {
  if (f.field_name.kind != FieldName::Kind::DottedIdents) return false;
  if (!f.value_expr) return empty_field(f);
  return args.tree.node(*f.value_expr).kind == NodeKind::LitExpr;
}

// Can the span take its fields as a tuple of values made inline, in the
// enabled branch: no parent or links to evaluate, every value a parameter
// or a constant, and few enough for the runtime's tuples?
bool takes_field_tuple(const InstrumentArgs& args, const Recorded& fields) {
  if (args.parent_expr || args.follows_from_expr) return false;
  size_t count = fields.size();
  if (args.declared_fields) {
    for (const Field& f : args.declared_fields->fields) {
      if (!constant_field(args, f)) return false;
      ++count;
    }
  }
  return count <= kMaxTupleFields;
}

// `&["a", "n"], (<a>, <n>,)`: the names, a constant, and the values as a
// tuple: parameters as by emit_param_value, a custom field as
// `::kestrin::field::Empty` or as by emit_custom_value.
void emit_field_tuple(const InstrumentArgs& args, const Recorded& fields,
                      TokenBuilder& out) {
  TokenBuilder b(out.buffer(), kCallSite);
  const std::vector<Field>* custom =
      args.declared_fields ? &args.declared_fields->fields : nullptr;
  b.op("&").open(Delimiter::Bracket);
  for (const ParamEntry* e : fields) {
    emit_param_name(*e, b);
    b.op(",");
  }
  if (custom) {
    for (const Field& f : *custom) {
      emit_custom_name(args, f.field_name, b);
      b.op(",");
    }
  }
  b.close().op(",").open(Delimiter::Paren);
  for (const ParamEntry* e : fields) {
    emit_param_value(*e, b);
    b.op(",");
  }
  if (custom) {
    for (const Field& f : *custom) {
      if (empty_field(f)) {
        b.path({"kestrin", "field", "Empty"});
      } else {
        emit_custom_value(args, f, b);
      }
      b.op(",");
    }
  }
  b.close();
}

// `&($level, $target, $name)`: a constant, which costs the caller no stack.
void emit_span_meta(const InstrumentArgs& args, std::string_view fn_name,
                    TokenBuilder& b) {
  b.op("&").open(Delimiter::Paren);
  args.level().emit(args, b);
  b.op(",");
  args.target(b);
  b.op(",");
  emit_span_name(args, fn_name, b);
  b.close();
}

}  // namespace

void emit_span_expr(InstrumentArgs& args, ParamListRef params,
                    std::string_view fn_name, std::optional<NodeRef> self_type,
                    bool entered, TokenBuilder& out) {
  std::vector<ParamEntry> entries =
      param_entries(*params.tree, params.list, self_type);

  if (std::optional<uint32_t> bad = missing_skip(args, entries)) {
    std::string message(kSkipMissing);
    message += skip_name_help(entries, printed_ident(*args.tokens, *bad));
    emit_compile_error_call(message, (*args.tokens)[*bad].span, out.buffer());
    return;
  }

  rename_field_values(args, entries, self_type);
  Recorded fields = recorded_entries(args, entries);

  TokenBuilder b(out.buffer(), kCallSite);
  if (any_value_leaves_early(args)) {
    // [::kestrin::Span::__entered](
    //     if ::kestrin::dispatch::enabled($level, $target) { <new> }
    //     else { ::kestrin::Span::none() })
    if (entered) b.path({"kestrin", "Span", "__entered"}).open(Delimiter::Paren);
    b.ident("if").path({"kestrin", "dispatch", "enabled"});
    b.open(Delimiter::Paren);
    args.level().emit(args, b);
    b.op(",");
    args.target(b);
    b.close().open(Delimiter::Brace);
    emit_new_span(args, fields, fn_name, false, b);
    b.close().ident("else").open(Delimiter::Brace);
    b.path({"kestrin", "Span", "none"}).open(Delimiter::Paren).close();
    b.close();
    if (entered) b.close();
    return;
  }
  if (takes_field_tuple(args, fields)) {
    // if ::kestrin::__private::enabled(&($level, $target, $name)) {
    //     ::kestrin::__private::{span_with|entered_with}(&(..), &[$names],
    //         ($values,))
    // } else { ::kestrin::{Span::none|__private::none_entered}() }
    // The runtime builds the field array in its own frame; the caller's
    // frame keeps the thin values, made only when the level is enabled.
    b.ident("if").path({"kestrin", "__private", "enabled"});
    b.open(Delimiter::Paren);
    emit_span_meta(args, fn_name, b);
    b.close().open(Delimiter::Brace);
    b.path({"kestrin", "__private", entered ? "entered_with" : "span_with"});
    b.open(Delimiter::Paren);
    emit_span_meta(args, fn_name, b);
    b.op(",");
    emit_field_tuple(args, fields, b);
    b.close();
    b.close().ident("else").open(Delimiter::Brace);
    if (entered) {
      b.path({"kestrin", "__private", "none_entered"});
    } else {
      b.path({"kestrin", "Span", "none"});
    }
    b.open(Delimiter::Paren).close();
    b.close();
    return;
  }
  // ::kestrin::__private::{span|entered}(&($level, $target, $name),
  //     |__kestrin_span| <new>)
  // The values and their array live in the closure's frame, which ends
  // before the body runs: the caller's frame keeps only the span (or its
  // guard) and the closure's captures.
  b.path({"kestrin", "__private", entered ? "entered" : "span"});
  b.open(Delimiter::Paren);
  emit_span_meta(args, fn_name, b);
  b.op(",");
  b.op("|").ident("__kestrin_span").op("|");
  emit_new_span(args, fields, fn_name, true, b);
  b.close();
}

}  // namespace kestrin
