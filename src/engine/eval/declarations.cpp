// Header declarations (`var`, `fun`, `type`, `ns`, `import`) and the
// expansion of declared type names.
#include <algorithm>
#include <string>
#include <tuple>
#include <utility>

#include "core/stack_guard.hpp"
#include "eval/evaluator.hpp"
#include "eval/functions.hpp"
#include "eval/literals.hpp"
#include "eval/text_memo.hpp"
#include "syntax/lexer.hpp"
#include "syntax/scanning.hpp"
#include "syntax/text.hpp"

namespace kolm {
namespace {

constexpr std::string_view kFunctionsKey = "__functions";
constexpr std::string_view kTypesKey = "__types";
constexpr std::string_view kAliasesKey = "__aliases";

// The prefix is cut to the length of s first, so a prefix longer than s never matches.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Says whether a header line opens a new declaration. split_header_declarations asks only for
// lines outside open brackets and multi-line strings, so a line starting with "var " inside braces
// stays part of the declaration above it.
bool starts_declaration(std::string_view line) {
  for (std::string_view word : {"%dw", "output ", "import ", "type ", "ns ", "var ", "fun "})
    if (starts_with(line, word)) return true;
  return false;
}

// registry_copy(scope, key, message): the registry object to extend (empty
// when absent); a binding of another kind is a damaged scope.
Result<Value> registry_copy(const Scope& scope, std::string_view key, const char* message) {
  // An absent binding starts an empty object. A binding that is not an object is reported with the
  // caller's message. Otherwise the registry is returned by value; the caller extends it and binds
  // it again.
  const Value* registry = scope.find(key);
  if (registry == nullptr) return Value::object();
  if (!registry->is_object()) return parse_error(message);
  return *registry;
}

// ---------------------------------------------------------------------------
// One declaration each

// Names a module gives another meaning than the core library does: the
// import makes the plain name an alias of the module's own function.
constexpr std::string_view kBinariesModule = "dw::core::Binaries";
constexpr std::string_view kBinariesOwnNames[] = {"toHex", "fromHex"};

// imported_target("dw::core::Binaries", "toHex") gives "dw::core::Binaries::toHex". Any other
// module or name comes back unchanged, and callers read an unchanged name as "no alias needed".
std::string imported_target(std::string_view module, std::string_view name) {
  if (module == kBinariesModule)
    for (std::string_view own : kBinariesOwnNames)
      if (name == own) return std::string(module) + "::" + std::string(name);
  return std::string(name);
}

// Records the aliases an import line creates in the __aliases registry; substr(7) skips "import ".
Status declare_import(std::string_view declaration, Scope& scope) {
  std::string_view rest = trim(declaration.substr(7));
  // An import with nothing before the module name (`import dw::core::Strings`), or either of these
  // two module names, has no ` from ` list, so it binds nothing.
  if (starts_with(rest, "dw::") || rest == "modules::MyMapping" || rest == "modules::MyModule") return {};
  // For "import a, b as c from m" the list is "a, b as c" and the module is "m"; from + 6 skips "
  // from ".
  std::size_t from = rest.find(" from ");
  if (from == std::string_view::npos) return unsupported("import line " + std::string(declaration));
  std::string_view list = trim(rest.substr(0, from));
  std::string_view module = trim(rest.substr(from + 6));
  std::vector<std::pair<std::string, std::string>> aliases;
  // A `*` import creates aliases only for the Binaries module's own names. The loop below then
  // walks an empty vector.
  if (list == "*") {
    if (module == kBinariesModule)
      for (std::string_view own : kBinariesOwnNames) aliases.emplace_back(std::string(own), imported_target(module, own));
  }
  // A plain identifier gets an alias only when imported_target qualifies it. "x as y" always maps
  // y to the target of x.
  for (std::string_view piece : list == "*" ? std::vector<std::string_view>() : split_top_level(list, ',')) {
    std::string_view item = trim(piece);
    if (item.empty()) continue;
    if (is_identifier(item)) {
      // Standard-library names are built in, unless the module means another function.
      if (std::string target = imported_target(module, item); target != item) aliases.emplace_back(std::string(item), target);
      continue;
    }
    std::size_t as = item.find(" as ");
    std::string_view name = as == std::string_view::npos ? item : trim(item.substr(0, as));
    std::string_view alias = as == std::string_view::npos ? std::string_view() : trim(item.substr(as + 4));
    // An item containing " as " needs an identifier on both sides; an item without it must itself
    // be an identifier to pass the branch above.
    if (!is_identifier(name) || !is_identifier(alias))
      return parse_error("invalid import alias " + std::string(declaration));
    aliases.emplace_back(std::string(alias), imported_target(module, name));
  }
  // No aliases means no __aliases binding is added, not even an empty one.
  if (aliases.empty()) return {};
  Value registry = KOLM_TRY(registry_copy(scope, kAliasesKey, "invalid alias registry"));
  ObjectMap& map = registry.object_mut();
  for (auto& [alias, name] : aliases) map.set(std::move(alias), Value::string(std::move(name)));
  // Binding the extended registry makes it the one later scope.find calls return for this key.
  scope.bind(std::string(kAliasesKey), std::move(registry));
  return {};
}

// `type Pair<A, B> = {first: A, second: B}` is stored under __types as {"params": ["A", "B"],
// "body": "{first: A, second: B}"}. substr(5) skips "type ". The body stays text until
// resolve_type_source expands it.
Status declare_type(std::string_view declaration, Scope& scope) {
  auto eq = split_top_level_char(declaration.substr(5), '=');
  if (!eq || trim(eq->second).empty()) return unsupported("type declaration " + std::string(declaration));
  std::string_view left = trim(eq->first);
  std::string_view name = left;
  Array params;
  // For left "Pair<A, B>" (size 10, lt 4) the slice is substr(5, 10 - 4 - 2 = 4), which is "A, B".
  if (std::size_t lt = left.find('<'); lt != std::string_view::npos) {
    name = trim(left.substr(0, lt));
    // A `<` must be matched by a final `>`, otherwise the parameter slice above would be wrong.
    if (left.back() != '>') return parse_error("invalid type name " + std::string(left));
    for (std::string_view piece : split_top_level(left.substr(lt + 1, left.size() - lt - 2), ',')) {
      std::string_view param = trim(piece);
      if (!is_identifier(param)) return parse_error("invalid type name " + std::string(left));
      params.push_back(Value::string(std::string(param)));
    }
  }
  if (!is_identifier(name)) return parse_error("invalid type name " + std::string(left));
  Value registry = KOLM_TRY(registry_copy(scope, kTypesKey, "invalid type registry"));
  ObjectMap entry;
  entry.set("params", Value::array(std::move(params)));
  entry.set("body", Value::string(std::string(trim(eq->second))));
  registry.object_mut().set(std::string(name), Value::object(std::move(entry)));
  scope.bind(std::string(kTypesKey), std::move(registry));
  return {};
}

// For `ns p u` the prefix runs up to the first white space and the rest, trimmed, is the URI. The
// URI is bound as a plain string under the prefix, in the same scope as vars.
Status declare_namespace(std::string_view declaration, Scope& scope) {
  std::string_view rest = trim(declaration.substr(3));
  std::size_t cut = 0;
  while (cut < rest.size() && white_space_width(rest, cut) == 0) ++cut;
  std::string_view prefix = rest.substr(0, cut);
  std::string_view uri = trim(rest.substr(cut));
  if (!is_identifier(prefix) || uri.empty()) return unsupported("namespace declaration " + std::string(declaration));
  scope.bind(std::string(prefix), Value::string(std::string(uri)));
  return {};
}

// A `var` as its text reads: the name and the value's text.
using VarParts = std::pair<std::string_view, std::string_view>;

// substr(4) skips "var ". In `var x: Number = 1` the name is cut at its first ':' to "x" and the
// value text is "1". Without a top-level `=`, a `name: text` form is reported as a multiline var
// and anything else as unsupported. An empty right side after `=` is also treated as multiline.
Result<VarParts> parse_var(std::string_view declaration) {
  std::string_view rest = declaration.substr(4);
  auto eq = split_top_level_char(rest, '=');
  if (!eq) {
    auto colon = split_top_level_char(rest, ':');
    if (colon && is_identifier(trim(colon->first)) && !trim(colon->second).empty())
      return unsupported("multiline header var " + std::string(trim(colon->first)));
    return unsupported("header var declaration " + std::string(declaration));
  }
  std::string_view name = eq->first;
  if (std::size_t colon = name.find(':'); colon != std::string_view::npos) name = name.substr(0, colon);
  name = trim(name);
  if (!is_identifier(name)) return parse_error("invalid var name " + std::string(name));
  std::string_view right = trim(eq->second);
  if (right.empty()) return unsupported("multiline header var " + std::string(name));
  return VarParts{name, right};
}

// A var whose value was recognised at planning as a lambda is bound as a closure over the current
// scope, without being evaluated. Any other var is evaluated on the spot through its stored node.
// Because binding happens in declaration order, each value sees only the declarations above it.
Status declare_var(const Declaration& d, const Value& payload, Scope& scope) {
  if (d.lambda) {
    scope.bind(std::string(d.name), lambda_value(*d.lambda, scope));
    return {};
  }
  Value value = KOLM_TRY(evaluate_linked(d.value_node, d.value, payload, scope));
  scope.bind(std::string(d.name), std::move(value));
  return {};
}

// A `fun` as its text reads: the name and its definition
// {"params": [...], "body": text}.
using FunctionParts = std::pair<std::string, Value>;

// For "fun add(a, b = 1) = a + b" this gives the name "add", the two parameters read by
// function_param_value, the body text "a + b", and a compiled "code" function built from the body,
// the parameters and their defaults.
Result<FunctionParts> parse_function(std::string_view declaration) {
  std::string_view text = trim(declaration.substr(4));
  std::size_t open = text.find('(');
  if (open == std::string_view::npos) return unsupported("function " + std::string(text));
  std::string_view name = trim(text.substr(0, open));
  // The type parameters are dropped only when the name actually ends with '>'.
  if (std::size_t lt = name.find('<'); lt != std::string_view::npos && name.back() == '>')
    name = trim(name.substr(0, lt));  // type parameters: fun f<T>(x: T)
  if (!is_identifier(name)) return parse_error("invalid function name " + std::string(name));
  auto close = find_matching_delimiter(text, open, '(', ')');
  if (!close) return parse_error("unclosed function parameters " + std::string(text));
  // The `=` is searched only after the closing parenthesis, so a default value's `=` inside the
  // parameter list is not taken as the body separator.
  auto eq = split_top_level_char(text.substr(*close + 1), '=');  // a return type before `=` is ignored
  if (!eq) return unsupported("function declaration " + std::string(text));
  std::string_view body = trim(eq->second);
  if (body.empty()) return unsupported("multiline function " + std::string(name));
  Array params;
  std::vector<std::optional<std::string_view>> defaults;
  for (std::string_view piece : split_top_level(text.substr(open + 1, *close - open - 1), ',')) {
    // Blank pieces are skipped, so "f()" and a trailing comma add no parameter.
    if (trim(piece).empty()) continue;
    // emplace_back returns the new slot, and its address lets function_param_value record that
    // parameter's default. This keeps defaults index-aligned with params.
    params.push_back(KOLM_TRY(function_param_value(piece, &defaults.emplace_back())));
  }
  ObjectMap definition;
  Value param_list = Value::array(std::move(params));
  definition.set("params", param_list);
  definition.set("body", Value::string(std::string(body)));
  definition.set("code", Value::function(ObjectMap(), function_code(body, param_list, std::move(defaults))));
  return FunctionParts{std::string(name), Value::object(std::move(definition))};
}

// Appends the definition to the list under its name in __functions. Repeated `fun` declarations of
// one name accumulate there in declaration order.
Status declare_function(const Declaration& d, Scope& scope) {
  const std::string& name = d.function_name;
  const Value& definition = d.definition;
  // The header's own registry grows in place: no copy per declaration.
  Value* in_place = scope.unshared_binding(kFunctionsKey);
  // A non-object in-place binding is ignored here; registry_copy then reports it as a damaged
  // registry.
  if (in_place != nullptr && !in_place->is_object()) in_place = nullptr;
  Value registry = in_place ? std::move(*in_place) : KOLM_TRY(registry_copy(scope, kFunctionsKey, "invalid function registry"));
  ObjectMap& functions = registry.object_mut();
  Value* defs = functions.find_mut(name);
  if (defs == nullptr) {
    functions.set(name, Value::array());
    defs = functions.find_mut(name);
  } else if (!defs->is_array()) {
    // On this error the moved-out registry is put back, so the scope's binding is not left
    // emptied.
    if (in_place) *in_place = std::move(registry);
    return parse_error("invalid function definitions for " + name);
  }
  defs->array_mut().push_back(definition);
  // Bound anew at the front (the emptied older binding stays hidden), so
  // the next declaration finds it at once whatever came between.
  scope.bind(std::string(kFunctionsKey), std::move(registry));
  return {};
}

// ---------------------------------------------------------------------------
// Type expansion

// kMaxExpandedType: longest text a type expansion may produce; nested
// declarations can otherwise double it per level.
constexpr std::size_t kMaxExpandedType = 1 << 20;

// Type tokens are runs of ASCII letters, digits and underscores, such as "Pair" or "A1".
bool is_token_char(char c) { return is_ascii_alnum(c) || c == '_'; }

// angle_close(text, open): the `>` matching the `<` at open; the `>` of `->`
// closes nothing.
std::optional<std::size_t> angle_close(std::string_view text, std::size_t open) {
  // Depth starts at zero and counts the `<` at open itself. angle_close("Map<A, B -> C>", 3) skips
  // the `>` of `->` and returns 13. String literals are jumped over whole; the -1 offsets the
  // loop's ++i. An unmatched `<` gives nothing.
  int depth = 0;
  for (std::size_t i = open; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"' || c == '\'' || c == '`') {
      i = string_token_end(text, i) - 1;
    } else if (c == '<') {
      ++depth;
    } else if (c == '>' && (i == 0 || text[i - 1] != '-')) {
      if (--depth == 0) return i;
    }
  }
  return std::nullopt;
}

// split_type_arguments("String, Map<A, B>") -> {"String", "Map<A, B>"}.
std::vector<std::string_view> split_type_arguments(std::string_view text) {
  // All bracket kinds share one depth, and only commas at depth 0 split. The result always has at
  // least one part, even for empty text.
  std::vector<std::string_view> parts;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"' || c == '\'' || c == '`') {
      i = string_token_end(text, i) - 1;
    } else if (c == '(' || c == '[' || c == '{' || c == '<') {
      ++depth;
    } else if (c == ')' || c == ']' || c == '}' || (c == '>' && (i == 0 || text[i - 1] != '-'))) {
      --depth;
    } else if (c == ',' && depth == 0) {
      parts.push_back(trim(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  parts.push_back(trim(text.substr(start)));
  return parts;
}

// A token that names an object key (`name:` or `name?:`) or follows a `.`
// (a field selected from a type) is not a type reference.
bool is_key_or_field(std::string_view text, std::size_t start, std::size_t end) {
  // In "{name: String}" the token "name" is a key, in "T.first" the token "first" is a field, and
  // `name?:` is a key too. A `::` after a token is a namespace separator, not a key.
  if (start > 0 && text[start - 1] == '.') return true;
  std::size_t j = end;
  while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
  if (j < text.size() && text[j] == '?') ++j;
  return j < text.size() && text[j] == ':' && (j + 1 >= text.size() || text[j + 1] != ':');
}

// Both members point into the type registry the expander reads, so they stay valid only while that
// registry value lives.
struct TypeDecl {
  const Array* params;
  std::string_view body;
};

class TypeExpander {
 public:
  // Keeps a reference, so the registry must outlive the expander; resolve_type_source builds one
  // per call from the scope's binding.
  explicit TypeExpander(const ObjectMap& types) : types_(types) {}

  // expand(text, params, args, out): text with every declared name replaced
  // by its body and, inside a body, every parameter token by its argument.
  Status expand(std::string_view text, const Array* params, const std::vector<std::string>* args,
                std::string& out) {
    // expand recurses through expand_reference for every nested declared name, so depth is bounded
    // by the stack check.
    KOLM_CHECK(check_stack("type expansion"));
    std::size_t i = 0;
    while (i < text.size()) {
      char c = text[i];
      // String literals are copied whole, so names inside them are never replaced.
      if (c == '"' || c == '\'' || c == '`') {
        std::size_t end = string_token_end(text, i);
        out.append(text.substr(i, end - i));
        i = end;
        continue;
      }
      if (!is_token_char(c)) {
        out.push_back(c);
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < text.size() && is_token_char(text[end])) ++end;
      std::string_view token = text.substr(i, end - i);
      // Keys and selected fields are copied unchanged and never looked up.
      bool reference = !is_key_or_field(text, i, end);
      // Inside a body, parameters take precedence over declared names: with params ["A", "B"], the
      // token A becomes its argument text even if a type A is declared. When fewer arguments were
      // written than there are parameters, the token falls through to the lookup below.
      if (reference && params != nullptr) {
        if (auto index = param_index(*params, token); index && *index < args->size()) {
          out += (*args)[*index];
          i = end;
          continue;
        }
      }
      auto decl = reference ? lookup(token) : std::nullopt;
      if (!decl) {
        out.append(token);
        i = end;
        continue;
      }
      // Returns the position just after the name and any `<arguments>` it consumed.
      i = KOLM_TRY(expand_reference(text, token, end, *decl, params, args, out));
      // The limit is checked against the whole output so far, after each reference is expanded.
      if (out.size() > kMaxExpandedType) return unsupported("type expansion too large");
    }
    return {};
  }

 private:
  // expand_reference: the body of a declared type written at text[..end],
  // with its `<arguments>` if it takes any; the position after them.
  Result<std::size_t> expand_reference(std::string_view text, std::string_view name, std::size_t end,
                                       const TypeDecl& decl, const Array* params,
                                       const std::vector<std::string>* args, std::string& out) {
    // active_ holds the names currently being expanded, so a type that reaches itself directly or
    // through others is rejected instead of looping.
    if (std::find(active_.begin(), active_.end(), name) != active_.end())
      return unsupported("recursive type " + std::string(name));
    std::vector<std::string> decl_args;
    std::size_t next = end;
    std::size_t k = end;
    while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
    // Arguments are read only when the declared type takes parameters. For a parameterless type,
    // or an unmatched `<`, next stays at end and the `<...>` is copied later as ordinary text.
    if (!decl.params->empty() && k < text.size() && text[k] == '<') {
      if (auto close = angle_close(text, k)) {
        for (std::string_view arg : split_type_arguments(text.substr(k + 1, *close - k - 1))) {
          std::string expanded;
          // With `type Pair<A, B> = {first: A, second: B}`, "Pair<String, Number>" gives decl_args
          // ["String", "Number"] and the body expands to "{first: String, second: Number}".
          KOLM_CHECK(expand(arg, params, args, expanded));  // arguments belong to the outer text
          decl_args.push_back(std::move(expanded));
        }
        next = *close + 1;
      }
    }
    active_.push_back(name);
    Status status = expand(decl.body, decl.params, &decl_args, out);
    // The name is popped before the status is checked, so active_ stays balanced on the error path
    // too.
    active_.pop_back();
    KOLM_CHECK(status);
    return next;
  }

  // Linear search by position; parameters that are not strings never match.
  static std::optional<std::size_t> param_index(const Array& params, std::string_view token) {
    for (std::size_t p = 0; p < params.size(); ++p)
      if (params[p].is_string() && params[p].str() == token) return p;
    return std::nullopt;
  }

  std::optional<TypeDecl> lookup(std::string_view token) const {
    // Tokens starting with a digit, such as numeric literals, are never looked up. An entry with
    // the wrong shape counts as undeclared and is copied as written.
    if (is_ascii_digit(token[0])) return std::nullopt;
    const Value* entry = types_.find(token);
    if (entry == nullptr || !entry->is_object()) return std::nullopt;
    const Value* params = entry->find("params");
    const Value* body = entry->find("body");
    if (params == nullptr || !params->is_array() || body == nullptr || !body->is_string()) return std::nullopt;
    return TypeDecl{&params->array_items(), body->str()};
  }

  const ObjectMap& types_;
  std::vector<std::string_view> active_;  // declarations being expanded
};

// object_type_field("{first: A, second: B}", "first") -> "A".
std::optional<std::string_view> object_type_field(std::string_view text, std::string_view field) {
  // Reads only text that is exactly one braced object type and returns the type text of the first
  // entry whose key equals field. Entries without a top-level colon are skipped; a trailing `?` is
  // dropped from keys; quoted keys are compared after parsing.
  std::string_view t = trim(text);
  // The opening brace must close at the last character, so "{a: X} | {b: Y}" is not read as one
  // object.
  if (t.size() < 2 || t.front() != '{' || find_matching_delimiter(t, 0, '{', '}') != t.size() - 1)
    return std::nullopt;
  std::string_view inner = trim(t.substr(1, t.size() - 2));
  if (inner.size() >= 2 && inner.front() == '|' && inner.back() == '|')
    inner = inner.substr(1, inner.size() - 2);  // closed object {| ... |}
  for (std::string_view entry : split_top_level(inner, ',')) {
    auto colon = split_top_level_char(entry, ':');
    if (!colon) continue;
    std::string_view key = trim(colon->first);
    if (!key.empty() && key.back() == '?') key = trim(key.substr(0, key.size() - 1));
    if (key.size() >= 2 && (key.front() == '"' || key.front() == '\'') && key.back() == key.front()) {
      auto name = parse_string_literal(key);
      if (name.ok() && name.value() && *name.value() == field) return trim(colon->second);
      continue;
    }
    if (key == field) return trim(colon->second);
  }
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------------------
// Header splitting

std::vector<std::string_view> split_header_declarations(std::string_view header) {
  // Each declaration is a slice of the header, from the start of its first
  // line to the end of its last: text inside it (a string running over
  // lines) stays as written.
  std::vector<std::string_view> declarations;
  // The header is lexed once so that each line start can tell how many brackets are open and
  // whether a string literal runs across it.
  const std::vector<Token> tokens = lex(header);
  std::size_t next = 0;  // first token not yet walked past
  long depth = 0;
  std::size_t literal_end = 0;  // end of the last literal walked past
  std::size_t start = 0;
  const char* first = nullptr;  // the current declaration's first byte
  const char* last = nullptr;   // one past its last non-blank byte
  auto close = [&] {
    if (first != nullptr) declarations.emplace_back(first, static_cast<std::size_t>(last - first));
  };
  // Using `<=` lets the last line be processed even without a final line feed, and an empty header
  // passes once and yields nothing.
  while (start <= header.size()) {
    std::size_t nl = header.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? header.size() : nl;
    // The state where this line starts: brackets open, or a string running
    // on from an earlier line, keep the declaration going.
    for (; next < tokens.size() && tokens[next].begin < start; ++next) {
      const Token& t = tokens[next];
      if (t.kind == TokenKind::Open) ++depth;
      if (t.kind == TokenKind::Close) --depth;
      if (is_literal_token(t.kind)) literal_end = std::max<std::size_t>(literal_end, t.end);
    }
    // A literal token ending after this line's start began on an earlier line, so this line is
    // inside a multi-line string.
    bool in_literal = literal_end > start;
    std::string_view line = trim(header.substr(start, end - start));
    start = end + 1;
    // Lines inside brackets or a string are never skipped, even when blank or starting with //.
    bool open = depth > 0 || in_literal;
    if (!open && (line.empty() || starts_with(line, "//"))) continue;
    // "var a = {\n x: 1\n}\nvar b = 2" gives two declarations. The `{` keeps depth at 1 through
    // "}" (its own close is counted only at the next line), and "var b = 2" starts at depth 0.
    if (first == nullptr || (!open && starts_declaration(line))) {
      close();
      first = line.data();
    }
    // last advances only on non-blank lines, so blank or comment lines after a declaration are not
    // part of its slice.
    if (!line.empty()) last = line.data() + line.size();
  }
  close();
  return declarations;
}

namespace {

// Planning never fails: a parse error is stored in d.error and raised when evaluate_header reaches
// that declaration. Text matching none of these keywords keeps Declaration's default kind.
Declaration plan_declaration(std::string_view text) {
  Declaration d;
  d.text = trim(text);
  if (d.text.empty() || (d.text.size() >= 3 && (starts_with(d.text, "%dw") || starts_with(d.text, "output ")))) {
    d.kind = Declaration::Kind::Skip;
  } else if (starts_with(d.text, "var ")) {
    d.kind = Declaration::Kind::Var;
    auto parts = parse_var(d.text);
    if (!parts.ok()) {
      d.error = std::move(parts).error();
    } else {
      std::tie(d.name, d.value) = parts.value();
      // Whether a var's value is a lambda is decided once here, from its text.
      d.lambda = lambda_template(d.value);
    }
  } else if (starts_with(d.text, "fun ")) {
    d.kind = Declaration::Kind::Fun;
    auto parts = parse_function(d.text);
    if (!parts.ok()) d.error = std::move(parts).error();
    else std::tie(d.function_name, d.definition) = std::move(parts).value();
  }
  return d;
}

// Lines under three characters are rejected; the rest dispatch on their keyword.
Status evaluate_other_declaration(std::string_view d, Scope& scope) {
  if (d.size() < 3) return unsupported("header line " + std::string(d));
  if (starts_with(d, "import ")) return declare_import(d, scope);
  if (starts_with(d, "type ")) return declare_type(d, scope);
  if (starts_with(d, "ns ")) return declare_namespace(d, scope);
  return unsupported("header line " + std::string(d));
}

}  // namespace

// Planning reads only text and no scope, so one plan can be evaluated many times.
std::shared_ptr<const HeaderPlan> plan_header(std::string_view header) {
  auto plan = std::make_shared<HeaderPlan>();
  for (std::string_view text : split_header_declarations(header)) plan->declarations.push_back(plan_declaration(text));
  return plan;
}

// Declarations run in order against one scope. The first stored or returned error stops the run,
// leaving the earlier bindings in the scope. Sealing happens once at the end, so function captures
// include every header binding, even vars declared after the function.
Status evaluate_header(const HeaderPlan& plan, const Value& payload, Scope& scope) {
  bool declared_function = false;
  for (const Declaration& d : plan.declarations) {
    if (d.error) return *d.error;
    switch (d.kind) {
      case Declaration::Kind::Skip:
        break;
      case Declaration::Kind::Var:
        KOLM_CHECK(declare_var(d, payload, scope));
        break;
      case Declaration::Kind::Fun:
        KOLM_CHECK(declare_function(d, scope));
        declared_function = true;
        break;
      case Declaration::Kind::Other:
        KOLM_CHECK(evaluate_other_declaration(d.text, scope));
        break;
    }
  }
  if (declared_function) KOLM_CHECK(seal_function_definitions(scope));
  return {};
}

// Gives each function definition that has no "captures" key a snapshot of the current scope.
// Definitions that already carry captures, and entries that are not arrays, are carried over as
// they are. The registry is rebound only when something changed.
Status seal_function_definitions(Scope& scope) {
  const Value* registry = scope.find(kFunctionsKey);
  if (registry == nullptr) return {};
  if (!registry->is_object()) return parse_error("invalid function registry");
  Value captures = make_scope_capture(scope);
  ObjectMap sealed;
  bool changed = false;
  for (const auto& [name, defs] : registry->object_map()) {
    if (!defs.is_array()) {
      sealed.set(name, defs);
      continue;
    }
    Array list;
    list.reserve(defs.array_items().size());
    for (const Value& def : defs.array_items()) {
      if (def.is_object() && !def.has_key("captures")) {
        Value copy = def;
        copy.object_mut().set("captures", captures);
        list.push_back(std::move(copy));
        changed = true;
      } else {
        list.push_back(def);
      }
    }
    sealed.set(name, Value::array(std::move(list)));
  }
  if (changed) scope.bind(std::string(kFunctionsKey), Value::object(std::move(sealed)));
  return {};
}

// ---------------------------------------------------------------------------
// Types

Result<std::string> resolve_type_source(std::string_view text, const Scope& scope) {
  // Without a type registry the text is returned as given, untrimmed and unexpanded.
  const Value* types = scope.find(kTypesKey);
  if (types == nullptr || !types->is_object()) return std::string(text);
  std::string_view t = trim(text);
  TypeExpander expander(types->object_map());
  // A declared name, with its arguments, followed by a field selection:
  // Pair<String, Number>.first.
  std::size_t end = 0;
  while (end < t.size() && is_token_char(t[end])) ++end;
  // "Pair<String, Number>.first" expands its head to "{first: String, second: Number}", and
  // apply_type_suffix then selects "String".
  if (is_identifier(t.substr(0, end)) && types->has_key(t.substr(0, end))) {
    std::size_t after = end;
    if (after < t.size() && t[after] == '<') {
      if (auto close = angle_close(t, after)) after = *close + 1;
    }
    std::string_view suffix = trim(t.substr(after));
    if (!suffix.empty() && suffix.front() == '.') {
      std::string head;
      KOLM_CHECK(expander.expand(t.substr(0, after), nullptr, nullptr, head));
      return apply_type_suffix(head, suffix);
    }
  }
  std::string out;
  KOLM_CHECK(expander.expand(t, nullptr, nullptr, out));
  return out;
}

Result<std::string> resolve_nested_type_source(std::string_view expanded, std::string_view source,
                                               const Scope& scope) {
  // Text that expansion left unchanged is returned without a second resolution pass.
  if (expanded == source) return std::string(expanded);
  return resolve_type_source(expanded, scope);
}

// An empty suffix returns the text. A suffix not starting with '.' is appended after a space. A
// dot path selects fields one at a time; if any field is missing, the text comes back with the
// suffix glued on, as "{a: X}" with ".b" gives "{a: X}.b".
std::string apply_type_suffix(std::string_view text, std::string_view suffix) {
  if (suffix.empty()) return std::string(text);
  if (suffix.front() != '.') return std::string(text) + " " + std::string(suffix);
  std::string_view current = trim(text);
  std::size_t pos = 0;
  while (pos < suffix.size()) {
    // For ".first.second", the first pass has pos 0 and next 6, giving field "first"; the second
    // has pos 6 and next npos, giving "second".
    std::size_t next = suffix.find('.', pos + 1);
    std::string_view field = trim(suffix.substr(pos + 1, next == std::string_view::npos ? std::string_view::npos
                                                                                        : next - pos - 1));
    auto selected = object_type_field(current, field);
    if (!selected) return std::string(text) + std::string(suffix);
    current = *selected;
    if (next == std::string_view::npos) break;
    pos = next;
  }
  return std::string(current);
}

}  // namespace kolm
