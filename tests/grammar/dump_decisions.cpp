// Prints the tree of each script on standard input (scripts separated by NUL
// bytes), each followed by a NUL byte: as the text dispatcher decides it, or
// with --parser as the parser reads it ("(parse-error MESSAGE @OFFSET)" when
// it refuses the script).
#include <iostream>
#include <iterator>
#include <string>

#include "decision_dump.hpp"
#include "syntax/tree_dump.hpp"

int main(int argc, char** argv) {
  bool parser = argc > 1 && std::string(argv[1]) == "--parser";
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t end = input.find('\0', start);
    if (end == std::string::npos) end = input.size();
    std::string_view script = std::string_view(input).substr(start, end - start);
    std::cout << (parser ? kolm::dump_script(script) : kolm::dump_decisions(script)) << '\0';
    start = end + 1;
  }
  return 0;
}
