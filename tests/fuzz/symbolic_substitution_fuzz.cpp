// Substitutes outside text against parameters read from the same input: lines
// "NAME=value" before a line "--", the text to substitute after it. The answer must be
// the one a second, plain reading of the substitution rules gives (written apart from
// the resolver below), wherever that reading is sure: it steps aside for reference
// cycles, deep nesting, huge results and numbers past nine digits, where the resolver
// makes choices of its own. Besides: nothing may crash or hang, the set stays unchanged,
// references add at most the growth bound to a text, without parameters nothing grows.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "objectmodel/sym_parm.h"
#include "objectmodel/symbolic_substitution.h"

namespace {

class PlainReading {
 public:
  explicit PlainReading(const CMSymParmSet& set) {
    for (const CMSymParm* parm : set) parms_.emplace_back(parm->getName(), parm->getValue());
  }

  // The substituted text; `sure()` tells whether it may be compared.
  std::string substitute(const std::string& text) { return level(text, 0); }
  bool sure() const { return sure_; }

 private:
  static constexpr int kNestingLimit = 8;
  static constexpr std::size_t kSizeLimit = 16 * 1024;

  // The first parameter of the name, as the set's lookup finds it.
  const std::pair<std::string, std::string>* lookUp(const std::string& name) const {
    for (const auto& parm : parms_) {
      if (parm.first == name) return &parm;
    }
    return nullptr;
  }

  static bool digitsOnly(const std::string& text) {
    for (char c : text) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  }

  // A range "start:length", ":length", "start:" or "length"; false when unreadable.
  bool readRange(const std::string& spec, long long& start, long long& length) {
    if (spec.size() >= 100) return false;
    const std::size_t colon = spec.find(':');
    const std::string startPart = colon == std::string::npos ? "1" : spec.substr(0, colon);
    const std::string lengthPart = colon == std::string::npos ? spec : spec.substr(colon + 1);
    if (!digitsOnly(startPart) || !digitsOnly(lengthPart)) return false;
    if (startPart.size() > 9 || lengthPart.size() > 9) {
      sure_ = false;
      return false;
    }
    start = startPart.empty() ? 0 : std::stoll(startPart);
    length = lengthPart.empty() ? 0 : std::stoll(lengthPart);
    return true;
  }

  static std::string select(const std::string& value, bool ranged, long long start, long long length) {
    const long long size = static_cast<long long>(value.size());
    if (!ranged || start == 0) return value;
    if (start > size) return std::string();
    if (length != 0 && start - 1 + length <= size) return value.substr(start - 1, length);
    return value.substr(start - 1);
  }

  static bool endsName(char c) { return c == '&' || c == '.' || c == ',' || c == ' ' || c == '<'; }

  std::string level(const std::string& text, int depth) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size() && sure_) {
      if (text[i] != '&') {
        out += text[i++];
        continue;
      }
      if (i + 1 == text.size()) {
        out += '&';
        break;
      }
      if (text[i + 1] == '&') {
        out += '&';
        i += 2;
        continue;
      }
      std::size_t end = i + 1;
      while (end < text.size() && !endsName(text[end])) ++end;
      const std::string name = text.substr(i + 1, end - i - 1);
      const auto* parm = lookUp(name);
      if (parm == nullptr) {
        out += '&' + name;
        i = end;
        continue;
      }
      std::string value;
      auto done = resolved_.find(name);
      if (done != resolved_.end()) {
        value = done->second;
      } else if (parm->second.find('&') != std::string::npos && parm->second != text) {
        if (open_.count(name) != 0 || depth + 1 > kNestingLimit) {
          sure_ = false;
          break;
        }
        open_.insert(name);
        value = level(parm->second, depth + 1);
        open_.erase(name);
        resolved_[name] = value;
      } else {
        value = parm->second;
      }
      std::size_t next = end;
      bool ranged = false;
      long long start = 0;
      long long length = 0;
      if (next < text.size() && text[next] == '<') {
        if (next + 1 < text.size() && text[next + 1] == '<') {
          ++next;
        } else {
          const std::size_t close = text.find('>', next + 1);
          if (close != std::string::npos && readRange(text.substr(next + 1, close - next - 1), start, length)) {
            ranged = true;
            next = close + 1;
          }
        }
      }
      const std::string part = select(value, ranged, start, length);
      if (out.size() + part.size() > kSizeLimit) {
        sure_ = false;
        break;
      }
      out += part;
      if (next < text.size() && (text[next] == '.' || (value.empty() && text[next] == ','))) ++next;
      i = next;
    }
    while (!out.empty() && out.back() == ',') out.pop_back();
    return out;
  }

  std::vector<std::pair<std::string, std::string>> parms_;
  std::map<std::string, std::string> resolved_;
  std::set<std::string> open_;
  bool sure_ = true;
};

}  // namespace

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
  PlainReading plain(set);
  const std::string expected = plain.substitute(text);
  if (plain.sure() && result != expected) std::abort();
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
