#include "expand/span_expr.h"

#include <algorithm>
#include <string>
#include <vector>

#include "expand/params.h"
#include "expand/renamer.h"
#include "lib/compile_error.h"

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

// `$recorded = $binding` or `$recorded = ::kestrin::field::debug(&$binding)`.
void emit_param_field(const ParamEntry& entry, TokenBuilder& out) {
  entry.recorded.emit(out);
  out.op("=", kCallSite);
  if (entry.kind == RecordType::Formatted) {
    out.path({"kestrin", "field", "debug"});
    out.open(Delimiter::Paren, kCallSite).op("&", kCallSite);
    entry.binding.emit(out);
    out.close(kCallSite);
  } else {
    entry.binding.emit(out);
  }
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
  b.ident("for").ident("cause").ident("in");
  args.emit_node(*args.follows_from_expr, b);
  b.open(Delimiter::Brace);
  b.ident("__kestrin_attr_span").op(".").ident("follows_from");
  b.open(Delimiter::Paren).ident("cause").close().op(";");
  b.close();
}

void emit_span_expr(InstrumentArgs& args, ParamListRef params,
                    std::string_view fn_name, std::optional<NodeRef> self_type,
                    TokenBuilder& out) {
  std::vector<ParamEntry> entries =
      param_entries(*params.tree, params.list, self_type);

  if (std::optional<uint32_t> bad = missing_skip(args, entries)) {
    std::string message(kSkipMissing);
    message += skip_name_help(entries, printed_ident(*args.tokens, *bad));
    emit_compile_error_call(message, (*args.tokens)[*bad].span, out.buffer());
    return;
  }

  rename_field_values(args, entries, self_type);

  TokenBuilder b(out.buffer(), kCallSite);
  b.path({"kestrin", "span"}).op("!").open(Delimiter::Paren);
  b.ident("target").op(":");
  args.target(b);
  b.op(",");
  if (args.parent_expr) {
    b.ident("parent").op(":");
    args.emit_node(*args.parent_expr, b);
    b.op(",");
  }
  args.level().emit(args, b);
  b.op(",");
  emit_span_name(args, fn_name, b);
  b.op(",");
  NameSet shadowing = shadowing_names(args);
  for (const ParamEntry& e : entries) {
    if (!recorded(args, shadowing, e)) continue;
    emit_param_field(e, b);
    b.op(",");
  }
  if (args.declared_fields) args.declared_fields->emit(args, b);
  b.close();
}

}  // namespace kestrin
