// Substitutes outside text against parameters read from the same input: lines
// "NAME=value" before a line "--", the text to substitute after it. Nothing may crash or
// hang; the set must be unchanged afterwards; references can add at most the growth
// bound to a text; without parameters nothing can grow.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "objectmodel/sym_parm.h"
#include "objectmodel/symbolic_substitution.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  std::string input(reinterpret_cast<const char*>(data), size);
  for (char& c : input) {
    if (c == '\0') c = ' ';
  }
  std::string text = input;
  CMSymParmSet set;
  const std::size_t split = input.find("\n--\n");
  if (split != std::string::npos) {
    text = input.substr(split + 4);
    std::size_t begin = 0;
    const std::string head = input.substr(0, split);
    while (begin <= head.size()) {
      std::size_t end = head.find('\n', begin);
      if (end == std::string::npos) end = head.size();
      const std::string line = head.substr(begin, end - begin);
      begin = end + 1;
      const std::size_t equals = line.find('=');
      if (equals == std::string::npos) continue;
      set.insert(new CMSymParm(line.substr(0, equals).c_str(), line.substr(equals + 1).c_str(),
                               CMSymParm::kUserParm, 0, nullptr));
    }
  }
  std::vector<std::string> before;
  for (const CMSymParm* parm : set) before.push_back(parm->getValue());

  const std::string result = ResolveSymbolsInString(text.c_str(), &set);
  if (result.size() > text.size() + CMSymbolResolver::kMaxResolvedLength) std::abort();
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] != set[i]->getValue()) std::abort();
  }
  std::unique_ptr<CMSymParmSet> resolved(set.resolveSymbols(&set));
  if (resolved->entries() != set.entries()) std::abort();

  if (ResolveSymbolsInString(text.c_str(), nullptr).size() > text.size()) std::abort();
  int range[2];
  getSubstrRange(text.data(), static_cast<unsigned>(text.size() < 200 ? text.size() : 200), range);
  return 0;
}
