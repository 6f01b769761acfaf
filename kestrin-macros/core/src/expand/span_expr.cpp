#include "expand/span_expr.h"

#include <algorithm>
#include <string>

#include "base/sort.h"
#include "base/vec.h"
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
  void seal() {
    heap_sort(names_.data(), names_.size(),
              [](const std::string& a, const std::string& b) { return a < b; });
  }
  bool contains(const std::string& name) const {
    return std::binary_search(names_.begin(), names_.end(), name);
  }

 private:
  Vec<std::string> names_;
};

// The first name of `skip(...)` that no entry records, if any.
Opt<uint32_t> missing_skip(const InstrumentArgs& args,
                                     const Vec<ParamEntry>& entries) {
  if (args.skipped_params.empty()) return none;
  NameSet recorded_names;
  for (const ParamEntry& e : entries) recorded_names.add(e.recorded.printed());
  recorded_names.seal();
  for (uint32_t token : args.skipped_params.idents)
    if (!recorded_names.contains(printed_ident(*args.tokens, token)))
      return token;
  return none;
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
using Recorded = Vec<const ParamEntry*>;
Recorded recorded_entries(const InstrumentArgs& args,
                          const Vec<ParamEntry>& entries) {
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
                         const Vec<ParamEntry>& entries,
                         Opt<NodeRef> self_type) {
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

constexpr std::string_view kCallsiteStatic = "__KESTRIN_CALLSITE";

// `&__KESTRIN_CALLSITE`
void emit_callsite_ref(TokenBuilder& b) {
  b.op("&").ident(kCallsiteStatic);
}

// What `emit_new_span` starts with (see there).
enum class NewSpanHead { New, Closure, Callsite };

// The construction of the span with its fields, `<head> &[$fields])`,
// followed by the follows-from links when given:
// `{ let __kestrin_attr_span = <new>; for cause in .. { .. }
// __kestrin_attr_span }`. `<head>` is, inside the closure,
// `__kestrin_span.build(` (`__kestrin_span.parent($parent).build(` with a
// parent) for `Closure`,
// `::kestrin::__private::site_new(&__KESTRIN_CALLSITE, $parent_or_current, `
// for `Callsite`, and for `New`
// `::kestrin::Span::__new($level, $target, $name, $parent_or_current, `.
void emit_new_span(const InstrumentArgs& args, const Recorded& fields,
                   std::string_view fn_name, NewSpanHead head,
                   TokenBuilder& out) {
  TokenBuilder b(out.buffer(), kCallSite);
  bool follows = args.follows_from_expr.has_value();
  if (follows) {
    b.open(Delimiter::Brace);
    b.ident("let").ident("__kestrin_attr_span").op("=");
  }
  if (head == NewSpanHead::Closure) {
    b.ident("__kestrin_span").op(".");
    if (args.parent_expr) {
      b.ident("parent").open(Delimiter::Paren);
      args.emit_node(*args.parent_expr, b);
      b.close().op(".");
    }
    b.ident("build").open(Delimiter::Paren);
  } else {
    if (head == NewSpanHead::Callsite) {
      b.path({"kestrin", "__private", "site_new"}).open(Delimiter::Paren);
      emit_callsite_ref(b);
    } else {
      b.path({"kestrin", "Span", "__new"}).open(Delimiter::Paren);
      args.level().emit(args, b);
      b.op(",");
      args.target(b);
      b.op(",");
      emit_span_name(args, fn_name, b);
    }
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

// `(<a>, <n>,)`: the values as a tuple: parameters as by
// emit_param_value, a custom field as `::kestrin::field::Empty` or as by
// emit_custom_value.
void emit_field_values(const InstrumentArgs& args, const Recorded& fields,
                       TokenBuilder& out) {
  TokenBuilder b(out.buffer(), kCallSite);
  b.open(Delimiter::Paren);
  for (const ParamEntry* e : fields) {
    emit_param_value(*e, b);
    b.op(",");
  }
  if (args.declared_fields) {
    for (const Field& f : args.declared_fields->fields) {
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

// `&["a", "n"], (<a>, <n>,)`: the names, a constant, and the values as a
// tuple (emit_field_values).
void emit_field_tuple(const InstrumentArgs& args, const Recorded& fields,
                      TokenBuilder& out) {
  TokenBuilder b(out.buffer(), kCallSite);
  b.op("&").open(Delimiter::Bracket);
  for (const ParamEntry* e : fields) {
    emit_param_name(*e, b);
    b.op(",");
  }
  if (args.declared_fields) {
    for (const Field& f : args.declared_fields->fields) {
      emit_custom_name(args, f.field_name, b);
      b.op(",");
    }
  }
  b.close().op(",");
  emit_field_values(args, fields, b);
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

// Is `path` a level constant that names nothing of the function's
// generics: `[::][a::]Level::NAME` with a level's name, not from `Self`?
// Only such a path may be written into the call site's `static`.
bool static_level_path(const InstrumentArgs& args, NodeId path) {
  const TokenBuffer& toks = *args.tokens;
  const Node& n = args.tree.node(path);
  Vec<std::string_view> idents;
  for (uint32_t i = n.first; i < n.end; ++i) {
    const Token& t = toks[i];
    if (t.kind == TokenKind::Ident && !t.raw) {
      idents.push_back(toks.text(i));
    } else if (t.kind != TokenKind::Punct || t.punct != ':') {
      return false;
    }
  }
  if (idents.size() < 2 || idents.front() == "Self") return false;
  std::string_view last = idents.back();
  return idents[idents.size() - 2] == "Level" &&
         (last == "TRACE" || last == "DEBUG" || last == "INFO" ||
          last == "WARN" || last == "ERROR");
}

// Can the span's level, name and target go into a `static`: constants
// that name no parameter and nothing generic? An identifier as name or
// target may be a parameter, and a level path other than a `Level`
// constant may name a generic's associated constant.
bool static_callsite(const InstrumentArgs& args) {
  if (args.span_name && args.span_name->kind != LitStrOrIdent::Kind::LitStr)
    return false;
  if (args.span_target &&
      args.span_target->kind != LitStrOrIdent::Kind::LitStr)
    return false;
  Level level = args.level();
  return level.kind != Level::Kind::UserPath ||
         static_level_path(args, level.path);
}

// `&["a", "n"]`: the field names, in the order of the field array; `&[]`
// when a name is a braced expression, which may name something generic
// (the runtime then takes the names of the field array).
void emit_callsite_names(const InstrumentArgs& args, const Recorded& fields,
                         TokenBuilder& b) {
  b.op("&").open(Delimiter::Bracket);
  const Vec<Field>* custom =
      args.declared_fields ? &args.declared_fields->fields : nullptr;
  bool constant = true;
  if (custom)
    for (const Field& f : *custom)
      if (f.field_name.kind == FieldName::Kind::BracedExpr) constant = false;
  if (constant) {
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
  }
  b.close();
}

// static __KESTRIN_CALLSITE: ::kestrin::__private::Callsite =
//     ::kestrin::__private::Callsite::span($name, $target, $level,
//         module_path!(), file!(), line!(), &[$names]);
// The first item of a block of its own, so that it draws no lint about
// items after statements and shadows nothing of the user's outside it.
void emit_callsite_static(const InstrumentArgs& args, const Recorded& fields,
                          std::string_view fn_name, TokenBuilder& b) {
  b.ident("static").ident(kCallsiteStatic).op(":");
  b.path({"kestrin", "__private", "Callsite"}).op("=");
  b.path({"kestrin", "__private", "Callsite", "span"});
  b.open(Delimiter::Paren);
  emit_span_name(args, fn_name, b);
  b.op(",");
  args.target(b);
  b.op(",");
  args.level().emit(args, b);
  b.op(",");
  for (std::string_view mac : {"module_path", "file", "line"}) {
    b.ident(mac).op("!").open(Delimiter::Paren).close().op(",");
  }
  emit_callsite_names(args, fields, b);
  b.close().op(";");
}

// `} else { ::kestrin::Span::none() }`, or with `guard`
// `::kestrin::__private::none_entered()`: closes the branch that makes the
// span with what a disabled call stands for.
void close_with_disabled(bool guard, TokenBuilder& b) {
  b.close().ident("else").open(Delimiter::Brace);
  if (guard) {
    b.path({"kestrin", "__private", "none_entered"});
  } else {
    b.path({"kestrin", "Span", "none"});
  }
  b.open(Delimiter::Paren).close();
  b.close();
}

// The span expression through the call site's `static`, in the three
// forms of `emit_span_expr`, inside `{ <static> <form> }`.
void emit_callsite_span_expr(const InstrumentArgs& args,
                             const Recorded& fields, std::string_view fn_name,
                             bool entered, bool leaves, TokenBuilder& b) {
  b.open(Delimiter::Brace);
  emit_callsite_static(args, fields, fn_name, b);
  if (leaves) {
    // [::kestrin::Span::__entered](
    //     if ::kestrin::__private::site_enabled(&CS) {
    //         <::kestrin::__private::site_new(&CS, $parent, &[..])>
    //     } else { ::kestrin::Span::none() })
    if (entered) b.path({"kestrin", "Span", "__entered"}).open(Delimiter::Paren);
    b.ident("if").path({"kestrin", "__private", "site_enabled"});
    b.open(Delimiter::Paren);
    emit_callsite_ref(b);
    b.close().open(Delimiter::Brace);
    emit_new_span(args, fields, fn_name, NewSpanHead::Callsite, b);
    close_with_disabled(false, b);
    if (entered) b.close();
  } else if (takes_field_tuple(args, fields)) {
    // if ::kestrin::__private::site_may_enable(&CS) {
    //     ::kestrin::__private::site_try_{span|entered}(&CS, ($values,))
    // } else { ::kestrin::{Span::none|__private::none_entered}() }
    // The values run no code of the user's, so the runtime may take them
    // before it asks the subscriber, in the same call that makes the span.
    b.ident("if").path({"kestrin", "__private", "site_may_enable"});
    b.open(Delimiter::Paren);
    emit_callsite_ref(b);
    b.close().open(Delimiter::Brace);
    b.path({"kestrin", "__private",
            entered ? "site_try_entered" : "site_try_span"});
    b.open(Delimiter::Paren);
    emit_callsite_ref(b);
    b.op(",");
    emit_field_values(args, fields, b);
    b.close();
    close_with_disabled(entered, b);
  } else {
    // ::kestrin::__private::site_{span|entered}_with(&CS,
    //     |__kestrin_span| <new>)
    b.path({"kestrin", "__private",
            entered ? "site_entered_with" : "site_span_with"});
    b.open(Delimiter::Paren);
    emit_callsite_ref(b);
    b.op(",");
    b.op("|").ident("__kestrin_span").op("|");
    emit_new_span(args, fields, fn_name, NewSpanHead::Closure, b);
    b.close();
  }
  b.close();
}

}  // namespace

void emit_span_expr(InstrumentArgs& args, ParamListRef params,
                    std::string_view fn_name, Opt<NodeRef> self_type,
                    bool entered, TokenBuilder& out) {
  Vec<ParamEntry> entries =
      param_entries(*params.tree, params.list, self_type);

  if (Opt<uint32_t> bad = missing_skip(args, entries)) {
    std::string message(kSkipMissing);
    message += skip_name_help(entries, printed_ident(*args.tokens, *bad));
    emit_compile_error_call(message, (*args.tokens)[*bad].span, out.buffer());
    return;
  }

  rename_field_values(args, entries, self_type);
  Recorded fields = recorded_entries(args, entries);

  TokenBuilder b(out.buffer(), kCallSite);
  bool leaves = any_value_leaves_early(args);
  if (static_callsite(args)) {
    emit_callsite_span_expr(args, fields, fn_name, entered, leaves, b);
    return;
  }
  // The level, name or target may not be constant: no call site `static`.
  if (leaves) {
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
    emit_new_span(args, fields, fn_name, NewSpanHead::New, b);
    close_with_disabled(false, b);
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
    close_with_disabled(entered, b);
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
  emit_new_span(args, fields, fn_name, NewSpanHead::Closure, b);
  b.close();
}

Vec<bool> recorded_params(const InstrumentArgs& args,
                                  const Vec<ParamEntry>& entries) {
  NameSet shadowing = shadowing_names(args);
  Vec<bool> out;
  out.reserve(entries.size());
  for (const ParamEntry& e : entries) out.push_back(recorded(args, shadowing, e));
  return out;
}

}  // namespace kestrin
