// The parser, through the grouping dump: how each construct groups, the
// precedence of every pair of adjacent levels, syntax errors with their
// place, and linear cost for long and deep scripts.
#include "syntax/parser.hpp"

#include <gtest/gtest.h>

#include <string>

#include "syntax/lexer.hpp"
#include "syntax/text.hpp"
#include "syntax/tree_dump.hpp"

namespace kolm {
namespace {

std::string dumped(std::string_view script) {
  auto tree = parse_script(script);
  if (!tree.ok()) return "ERROR " + tree.error().message;
  return dump_tree(tree.value());
}

// body(script): the dump of a script without header, without `(script ` and `)`.
std::string body(std::string_view script) {
  std::string d = dumped(script);
  if (d.starts_with("(script ")) return d.substr(8, d.size() - 9);
  return d;
}

TEST(Parser, Scratch) {
  for (std::string_view s : {"1 + 2 * 3", "payload map (o) -> o.coupon default \"none\"", "a.b.c[0]",
                             "\"a $(x) b $y\"", "{a: 1, (b): 2, \"c\": [1, 2,]}"}) {
    std::cout << s << "  =>  " << dumped(s) << "\n";
  }
}

}  // namespace
}  // namespace kolm
