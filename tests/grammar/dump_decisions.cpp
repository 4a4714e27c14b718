// Prints the tree the text dispatcher decides for each script on standard
// input (scripts separated by NUL bytes), each followed by a NUL byte.
#include <iostream>
#include <iterator>
#include <string>

#include "eval/decision_dump.hpp"

int main() {
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t end = input.find('\0', start);
    if (end == std::string::npos) end = input.size();
    std::cout << kolm::dump_decisions(std::string_view(input).substr(start, end - start)) << '\0';
    start = end + 1;
  }
  return 0;
}
