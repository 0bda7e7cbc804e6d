/*
 * Reads the whole file into one string and cuts it at each line feed, dropping a tail that has
 * none.
 */
#include "tests/support/whole_lines.h"

#include <fstream>
#include <iterator>

namespace zebtest {

std::vector<std::string> wholeLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The parentheses around the first iterator keep this line from declaring a function.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

}  // namespace zebtest
