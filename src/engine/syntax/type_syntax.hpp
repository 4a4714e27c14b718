#pragma once
// How a type written in a script reads: its outermost form and the texts of
// its parts. Names are not expanded here (resolve_type_source does that);
// nothing fails, text that reads as no type is Unknown.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kolm {

struct TypeSyntax {
  enum class Kind : std::uint8_t {
    Unknown,
    Named,         // String, Array<Number>, String {format: "x"}
    Union,         // A | B
    Intersection,  // A & B
    Function,      // (A, B) -> C
    Object,        // {a: String}
    Literal,       // "abc", 42, -1.5, true
  };
  Kind kind = Kind::Unknown;
  std::string_view text;                     // trimmed, without wrapping parentheses
  std::string_view name;                     // Named: the name alone
  std::optional<std::string_view> arguments;  // Named: the text between `<` and `>`
  std::optional<std::string_view> metadata;   // Named, Object: the text inside a trailing `{...}`
  std::string_view suffix;                   // Named: anything after those (`.first` of Pair<A, B>.first)
  std::vector<std::string_view> parts;       // Union, Intersection: the members; Function: the parameters
  std::string_view result;                   // Function: the return type

  // Function: each parameter's type, and whether it is optional (`b?: T`).
  struct Param {
    std::string_view type;
    bool optional = false;
  };
  std::vector<Param> params;
  // Named, Object: the `key: value` entries of the metadata, as written.
  std::vector<std::pair<std::string_view, std::string_view>> metadata_entries;
};

// read_type_syntax("(String, Number) -> Boolean"): Function with parts
// "String", "Number" and result "Boolean". A function's arrow binds loosest,
// then `|`, then `&`; parentheses group.
TypeSyntax read_type_syntax(std::string_view text);

// type_base_name(text): the name of a type's outermost form: "Array" for
// Array<String>, "String" for String {format: "x"} and for (String),
// "Object", "Function", "Union", "Intersection", "Literal"; "" for text that
// reads as no type.
std::string type_base_name(std::string_view text);
std::string type_base_name(const TypeSyntax& syntax);

}  // namespace kolm
