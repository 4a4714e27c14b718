// The types module: predicates on types (isStringType(T), ...), the functions
// that take a type apart (nameOf, arrayItem, unionItems, ...) and
// findDataFormatDescriptorByMime.
//
// The engine has no type values: a type is its text, declared names
// expanded, and a function that gives a type gives its name as a string. So
// these functions receive their argument unevaluated, and a call such as
// isNumberType(nameOf(T)) reads the inner call's result as a type text.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "builtins/builtins.hpp"
#include "builtins/registry.hpp"
#include "core/stack_guard.hpp"
#include "eval/functions.hpp"
#include "eval/literals.hpp"
#include "eval/node.hpp"
#include "syntax/text.hpp"
#include "syntax/type_syntax.hpp"
#include "value/text.hpp"

namespace kolm {
namespace {

using TK = TypeSyntax::Kind;

// syntax_of(text): read_type_syntax, kept with the text's node, so a type in
// a lambda body is read once, not once per element.
TypeSyntax syntax_of(std::string_view text) {
  const Node* node = node_of(nullptr, text);
  if (node == nullptr) return read_type_syntax(text);
  if (!node->type_syntax) node->type_syntax = std::make_shared<const TypeSyntax>(read_type_syntax(text));
  return *node->type_syntax;
}

Value base_name(std::string_view text) { return Value::string(type_base_name(syntax_of(text))); }

// TypeArgument: a type argument as written (or as a nested call gave it)
// and with declared names expanded. The views point into the script, or
// into the strings held here, which stay put when the argument moves.
struct TypeArgument {
  std::string_view written;
  std::string_view resolved;
  std::unique_ptr<std::string> given;
  std::unique_ptr<std::string> expanded;
};

const Value* declared_types(const Scope& scope) {
  const Value* types = scope.find("__types");
  return types != nullptr && types->is_object() ? types : nullptr;
}

// names_declared_type("Pair<String, Number>", scope): its name was declared with `type`.
bool names_declared_type(std::string_view text, const Scope& scope) {
  const Value* types = declared_types(scope);
  if (types == nullptr) return false;
  TypeSyntax syntax = syntax_of(text);
  return syntax.kind == TK::Named && syntax.suffix.empty() && types->has_key(syntax.name);
}

DwError not_applicable(std::string_view function, std::string_view kind, const TypeArgument& type) {
  return runtime_error(std::string(function) + " takes " + std::string(kind) + " type, not " +
                           std::string(type.resolved),
                       "TypeMismatchException");
}

Result<TypeArgument> type_argument(std::string_view text, const Scope& scope);
std::optional<CallParts> type_function_call(std::string_view text);

// ---- the functions that take a type apart ----

using TypeFunction = Result<Value> (*)(const TypeArgument&, const Scope&);

template <TypeFunction F>
Result<Value> with_type(const CallContext& ctx) {
  TypeArgument type = KOLM_TRY(type_argument(ctx.args[0], ctx.scope));
  return F(type, ctx.scope);
}

// nameOf(User) -> "User" for a declared type; any other type by its base name.
Result<Value> name_of(const TypeArgument& type, const Scope& scope) {
  if (names_declared_type(type.written, scope)) return Value::string(std::string(syntax_of(type.written).name));
  return base_name(type.resolved);
}

Result<Value> base_type_of(const TypeArgument& type, const Scope&) { return base_name(type.resolved); }

// arrayItem(Array<Number>) -> "Number"; Array alone holds Any.
Result<Value> array_item(const TypeArgument& type, const Scope&) {
  TypeSyntax syntax = syntax_of(type.resolved);
  if (syntax.kind != TK::Named || syntax.name != "Array") return not_applicable("arrayItem", "an Array", type);
  if (!syntax.arguments || syntax.arguments->empty()) return Value::string("Any");
  return base_name(*syntax.arguments);
}

Result<Value> member_names(const TypeArgument& type, TK kind, std::string_view function, std::string_view what) {
  TypeSyntax syntax = syntax_of(type.resolved);
  if (syntax.kind != kind) return not_applicable(function, what, type);
  Array names;
  for (std::string_view part : syntax.parts) names.push_back(base_name(part));
  return Value::array(std::move(names));
}

Result<Value> union_items(const TypeArgument& type, const Scope&) {
  return member_names(type, TK::Union, "unionItems", "a Union");
}

Result<Value> intersection_items(const TypeArgument& type, const Scope&) {
  return member_names(type, TK::Intersection, "intersectionItems", "an Intersection");
}

// A literal's value, as the evaluator reads it: "a\"b" is a"b, 1.50 keeps
// its text; nothing for text that is no literal.
Result<std::optional<Value>> literal_value(std::string_view text) {
  if (syntax_of(text).kind != TK::Literal) return std::optional<Value>();
  if (text.front() == '"' || text.front() == '\'' || text.front() == '`') {
    auto decoded = KOLM_TRY(parse_string_literal(text));
    if (decoded) return std::optional<Value>(Value::string(std::move(*decoded)));
    return std::optional<Value>();
  }
  if (text.starts_with('-')) {
    auto magnitude = parse_literal(text.substr(1));
    if (magnitude && magnitude->is_number()) return std::optional<Value>(Value::number("-" + magnitude->number_text()));
    return std::optional<Value>();
  }
  return parse_literal(text);
}

// metadataOf(String {format: "x"}) -> {format: "x"}; a type without metadata
// gives {}. A value that is no literal is kept as its text.
Result<Value> metadata_of_type(const TypeArgument& type, const Scope&) {
  ObjectMap out;
  for (const auto& [key, text] : syntax_of(type.resolved).metadata_entries) {
    auto key_literal = KOLM_TRY(literal_value(key));
    std::string name = key_literal && key_literal->is_string() ? key_literal->str() : std::string(key);
    auto value = KOLM_TRY(literal_value(text));
    out.set(std::move(name), value ? std::move(*value) : Value::string(std::string(text)));
  }
  return Value::object(std::move(out));
}

Result<Value> literal_value_of(const TypeArgument& type, const Scope&) {
  auto value = KOLM_TRY(literal_value(syntax_of(type.resolved).text));
  if (!value) return not_applicable("literalValueOf", "a Literal", type);
  return std::move(*value);
}

// functionParamTypes((String, b?: Number) -> Boolean) ->
// [{paramType: "String", optional: false}, {paramType: "Number", optional: true}].
Result<Value> function_param_types(const TypeArgument& type, const Scope&) {
  TypeSyntax syntax = syntax_of(type.resolved);
  if (syntax.kind != TK::Function) return not_applicable("functionParamTypes", "a Function", type);
  Array params;
  for (const TypeSyntax::Param& p : syntax.params) {
    ObjectMap param;
    param.set("paramType", base_name(p.type));
    param.set("optional", Value::boolean(p.optional));
    params.push_back(Value::object(std::move(param)));
  }
  return Value::array(std::move(params));
}

Result<Value> function_return_type(const TypeArgument& type, const Scope&) {
  TypeSyntax syntax = syntax_of(type.resolved);
  if (syntax.kind != TK::Function) return not_applicable("functionReturnType", "a Function", type);
  return base_name(syntax.result);
}

// ---- predicates ----

using TypeTest = bool (*)(const TypeArgument&, const Scope&, std::string_view predicate);

// isStringType(T): T's base name is the one the predicate is named after
// (isLocalDateTimeType -> "LocalDateTime").
bool has_base_name(const TypeArgument& type, const Scope&, std::string_view predicate) {
  std::string_view name = predicate.substr(2, predicate.size() - 2 - 4);
  return type_base_name(syntax_of(type.resolved)) == name;
}

template <TK Kind>
bool reads_as(const TypeArgument& type, const Scope&, std::string_view) {
  return syntax_of(type.resolved).kind == Kind;
}

// A reference type names a declared type; expanding it would hide that.
bool is_reference(const TypeArgument& type, const Scope& scope, std::string_view) {
  return names_declared_type(type.written, scope);
}

// Whether an argument is written as a type: a capitalised name, a literal,
// a parenthesised or braced type, a declared name, or a call that gives a type.
bool is_type_argument_text(std::string_view text, const Scope& scope) {
  std::string_view t = trim(text);
  if (t.empty()) return false;
  if (type_function_call(t)) return true;
  if (const Value* types = declared_types(scope); types != nullptr && types->has_key(t)) return true;
  const char c = t.front();
  if ((c >= 'A' && c <= 'Z') || c == '"' || c == '\'' || c == '(' || c == '-' || c == '{') return true;
  return syntax_of(t).kind == TK::Literal;
}

// A predicate given something that is not a type: isArrayType and
// isObjectType test the value (a selector descriptor); the others are
// not the built-in, so a user function of that name may take the call.
template <TypeTest Test, bool OnValues = false>
Result<Value> type_predicate(const CallContext& ctx) {
  if (!is_type_argument_text(ctx.args[0], ctx.scope)) {
    if constexpr (OnValues) {
      Value value = KOLM_TRY(evaluate_arg(ctx, 0));
      return evaluate_unary_builtin(ctx.name, value);
    } else {
      return evaluate_user_function_call(ctx.name, ctx.args, ctx.payload, ctx.scope, ctx.first, ctx.links);
    }
  }
  TypeArgument type = KOLM_TRY(type_argument(ctx.args[0], ctx.scope));
  return Value::boolean(Test(type, ctx.scope, ctx.name));
}

// ---- findDataFormatDescriptorByMime ----

struct DataFormat {
  std::string_view type;
  std::string_view subtype;
  std::string_view name;
  std::string_view default_mime;
};

constexpr DataFormat kDataFormats[] = {
    {"application", "xml", "xml", "application/xml"},
    {"text", "xml", "xml", "application/xml"},
    {"application", "csv", "csv", "application/csv"},
    {"text", "csv", "csv", "application/csv"},
    {"application", "x-yaml", "yaml", "application/yaml"},
    {"text", "x-yaml", "yaml", "application/yaml"},
    {"application", "json", "json", "application/json"},
    {"text", "json", "json", "application/json"},
    {"application", "yaml", "yaml", "application/yaml"},
    {"text", "yaml", "yaml", "application/yaml"},
    {"text", "plain", "text/plain", "text/plain"},
};

// MIME type names compare without regard to case.
bool same_token(const Value* entry, std::string_view expected) {
  if (entry == nullptr || !entry->is_string() || entry->str().size() != expected.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::equal(expected.begin(), expected.end(), entry->str().begin(),
                    [&](char a, char b) { return a == lower(b); });
}

// findDataFormatDescriptorByMime({type: "application", subtype: "json"}) ->
// {name: "json", defaultMimeType: "application/json"}; both parts count, so
// image/json is no data format. Null for a MIME type no format reads.
Result<Value> find_data_format_descriptor_by_mime(const CallContext& ctx) {
  Value mime = KOLM_TRY(evaluate_arg(ctx, 0));
  if (!mime.is_object()) return Value();
  const Value* type = mime.find("type");
  const Value* subtype = mime.find("subtype");
  for (const DataFormat& format : kDataFormats) {
    if (!same_token(type, format.type) || !same_token(subtype, format.subtype)) continue;
    ObjectMap descriptor;
    descriptor.set("name", Value::string(std::string(format.name)));
    descriptor.set("defaultMimeType", Value::string(std::string(format.default_mime)));
    return Value::object(std::move(descriptor));
  }
  return Value();
}

constexpr BuiltinHandler kNamed = type_predicate<has_base_name>;

// Every type function reads its argument as a type, written (kTexts).
constexpr BuiltinEntry kTypes[] = {
    {"isAnyType", 1, 1, kNamed, kTexts}, {"isKeyType", 1, 1, kNamed, kTexts}, {"isUriType", 1, 1, kNamed, kTexts},
    {"isDateType", 1, 1, kNamed, kTexts}, {"isNullType", 1, 1, kNamed, kTexts}, {"isTimeType", 1, 1, kNamed, kTexts},
    {"isTypeType", 1, 1, kNamed, kTexts}, {"isRangeType", 1, 1, kNamed, kTexts},
    {"isRegexType", 1, 1, kNamed, kTexts}, {"isBinaryType", 1, 1, kNamed, kTexts},
    {"isNumberType", 1, 1, kNamed, kTexts}, {"isPeriodType", 1, 1, kNamed, kTexts},
    {"isStringType", 1, 1, kNamed, kTexts}, {"isBooleanType", 1, 1, kNamed, kTexts},
    {"isNothingType", 1, 1, kNamed, kTexts}, {"isDateTimeType", 1, 1, kNamed, kTexts},
    {"isTimeZoneType", 1, 1, kNamed, kTexts}, {"isLocalTimeType", 1, 1, kNamed, kTexts},
    {"isNamespaceType", 1, 1, kNamed, kTexts}, {"isLocalDateTimeType", 1, 1, kNamed, kTexts},
    {"isArrayType", 1, 1, type_predicate<has_base_name, true>, kTexts},
    {"isObjectType", 1, 1, type_predicate<has_base_name, true>, kTexts},
    {"isUnionType", 1, 1, type_predicate<reads_as<TK::Union>>, kTexts},
    {"isIntersectionType", 1, 1, type_predicate<reads_as<TK::Intersection>>, kTexts},
    {"isLiteralType", 1, 1, type_predicate<reads_as<TK::Literal>>, kTexts},
    {"isFunctionType", 1, 1, type_predicate<reads_as<TK::Function>>, kTexts},
    {"isReferenceType", 1, 1, type_predicate<is_reference>, kTexts},
    {"nameOf", 1, 1, with_type<name_of>, kTexts},
    {"baseTypeOf", 1, 1, with_type<base_type_of>, kTexts},
    {"arrayItem", 1, 1, with_type<array_item>, kTexts},
    {"functionReturnType", 1, 1, with_type<function_return_type>, kTexts},
    {"metadataOf", 1, 1, with_type<metadata_of_type>, kTexts},
    {"literalValueOf", 1, 1, with_type<literal_value_of>, kTexts},
    {"unionItems", 1, 1, with_type<union_items>, kTexts},
    {"intersectionItems", 1, 1, with_type<intersection_items>, kTexts},
    {"functionParamTypes", 1, 1, with_type<function_param_types>, kTexts},
    {"findDataFormatDescriptorByMime", 1, 1, find_data_format_descriptor_by_mime},
};

// The functions that give a type, which a type argument may call.
constexpr BuiltinHandler kGivesType[] = {with_type<name_of>, with_type<base_type_of>, with_type<array_item>,
                                         with_type<function_return_type>};
// The ones of one type argument that give a value, which no type argument may call.
constexpr BuiltinHandler kGivesValue[] = {with_type<metadata_of_type>, with_type<literal_value_of>};

const BuiltinEntry* type_function_row(std::string_view name) {
  for (const BuiltinEntry& row : kTypes)
    if (row.name == name) return &row;
  return nullptr;
}

template <std::size_t N>
bool listed(const BuiltinHandler (&handlers)[N], BuiltinHandler handler) {
  return std::find(std::begin(handlers), std::end(handlers), handler) != std::end(handlers);
}

// type_function_call("nameOf(T)"): the call, when the text is a call of one
// argument to a function that takes a type apart.
std::optional<CallParts> type_function_call(std::string_view text) {
  auto read = [&]() -> std::optional<CallParts> {
    auto call = parse_call_args(text);
    if (!call || call->args.size() != 1) return std::nullopt;
    const BuiltinEntry* row = type_function_row(call->name);
    if (row == nullptr || !(listed(kGivesType, row->handler) || listed(kGivesValue, row->handler)))
      return std::nullopt;
    return call;
  };
  const Node* node = node_of(nullptr, text);
  if (node == nullptr) return read();
  if (!node->type_call) node->type_call = read();
  return *node->type_call;
}

Result<TypeArgument> type_argument(std::string_view text, const Scope& scope) {
  KOLM_CHECK(check_stack("type argument"));
  TypeArgument type;
  std::string_view t = trim(text);
  if (auto call = type_function_call(t)) {
    const BuiltinEntry* row = type_function_row(call->name);
    if (listed(kGivesValue, row->handler))
      return runtime_error(std::string(t) + " gives a value, not a type", "TypeMismatchException");
    Value none;
    Value given = KOLM_TRY(row->handler(CallContext{row->name, call->args, none, scope}));
    type.given = std::make_unique<std::string>(given.is_string() ? given.str() : diagnostic_text(given));
    t = *type.given;
  }
  type.written = t;
  type.resolved = t;
  if (declared_types(scope) != nullptr) {
    std::string expanded = KOLM_TRY(resolve_type_source(t, scope));
    if (expanded != t) {
      type.expanded = std::make_unique<std::string>(std::move(expanded));
      type.resolved = *type.expanded;
    }
  }
  return type;
}

}  // namespace

std::span<const BuiltinEntry> type_builtins() { return kTypes; }

}  // namespace kolm
