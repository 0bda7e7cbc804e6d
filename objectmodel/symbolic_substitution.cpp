/*
 * Replaces "&NAME" references in one left-to-right pass over a text. resolve enters resolveLevel
 * at depth 0, which copies plain runs, looks names up in the parameter set and calls itself for a
 * value that holds references of its own. Finished values go into overlay_ and parameters being
 * expanded are stacked in resolving_, so a repeated name is not expanded again and a circular one
 * stops. getSubstrRange parses the text between '<' and '>', and AddCharToString appends the part
 * it selects. The overlay lasts as long as the resolver, so later resolve calls reuse it.
 */
#include "objectmodel/symbolic_substitution.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "host/trace.h"
#include "objectmodel/sym_parm.h"

namespace {

constexpr const char* kUnit = "ZEBCCMSP";
constexpr unsigned kTraceParms = 0x08;
zebhost::TraceUnit gTrace(kUnit);

bool endsName(char c) { return c == '&' || c == '.' || c == ',' || c == ' ' || c == '<'; }

// The number of characters AddCharToString appends, and where they start.
void selectRange(int len, const int* range, int& from, int& count) {
  from = 0;
  count = len;
  if (range == nullptr || range[0] == 0) return;
  // Start and length can both be as large as INT_MAX, so the sums below are done in long long.
  const long long start = range[0];
  const long long length = range[1];
  if (start > len) {
    count = 0;
    return;
  }
  from = static_cast<int>(start - 1);
  // A length that runs past the end is cut to what is left: with len 5, {2,3} gives from 1 and
  // count 3, while {4,5} gives from 3 and count 2.
  count = (length != 0 && start - 1 + length <= len) ? static_cast<int>(length) : len - from;
}

}  // namespace

std::string CMSymbolResolver::resolve(const char* text) {
  if (gTrace.on(kTraceParms)) {
    zebhost::tracePrintf(kUnit, " Parm:String='%s', SymParmSet=%p", text ? text : "",
                         static_cast<const void*>(parms_));
  }
  // A string_view must not be built from a null pointer, so null becomes an empty view.
  std::string result = resolveLevel(text ? std::string_view(text) : std::string_view(), 0);
  if (gTrace.on(zebhost::kTraceFlow)) {
    zebhost::tracePrintf(kUnit, "Returning string %s from ResolveSymbolsInString", result.c_str());
  }
  return result;
}

bool CMSymbolResolver::inProgress(const CMSymParm* parm) const {
  return std::find(resolving_.begin(), resolving_.end(), parm) != resolving_.end();
}

std::string CMSymbolResolver::resolveLevel(std::string_view text, int depth) {
  std::string result;
  result.reserve(text.size() * 2 + 1);
  std::size_t pos = 0;
  const std::size_t n = text.size();
  while (pos < n) {
    if (text[pos] != '&') {
      std::size_t next = text.find('&', pos);
      if (next == std::string_view::npos) next = n;
      result.append(text, pos, next - pos);
      pos = next;
      continue;
    }
    if (pos + 1 < n && text[pos + 1] == '&') {
      result.push_back('&');
      pos += 2;
      continue;
    }
    if (pos + 1 == n) {
      result.push_back('&');
      break;
    }
    std::size_t nameEnd = pos + 1;
    while (nameEnd < n && !endsName(text[nameEnd])) ++nameEnd;
    const std::string name(text.substr(pos + 1, nameEnd - pos - 1));
    const CMSymParm* parm = parms_ ? parms_->findSymbolName(name.c_str()) : nullptr;

    bool resolved = parm != nullptr;
    std::string_view value;
    // An overlay value is appended without another scan for '&'; scanning it again would turn a
    // finished "&X" back into a reference.
    auto known = resolved ? overlay_.find(parm) : overlay_.end();
    if (known != overlay_.end()) {
      value = known->second;
    } else if (resolved) {
      value = parm->getValue();
      // A value equal to the text being substituted is taken as it is; any other value
      // holding references is substituted first, unless that would recurse without end.
      if (value.find('&') != std::string_view::npos && value != text) {
        // With A = "&B" and B = "&A", the text "x&A" expands A, then B, and meets A again while it
        // is on the stack. That inner "&A" stays as written, becomes the value of both, and the
        // result is "x&A".
        if (inProgress(parm) || depth >= kMaxNesting) {
          resolved = false;
        } else {
          resolving_.push_back(parm);
          std::string inner = resolveLevel(value, depth + 1);
          resolving_.pop_back();
          // From here value views the string held in the map. Map nodes do not move, so later
          // insertions leave the view valid.
          value = overlay_[parm] = std::move(inner);
        }
      }
    }

    std::size_t after = nameEnd;
    int range[2] = {0, 0};
    bool haveRange = false;
    if (resolved && after < n && text[after] == '<') {
      if (after + 1 < n && text[after + 1] == '<') {
        ++after;  // "<<": the second '<' stays as ordinary text
      } else {
        // Without a '>' or with an unreadable range, after stays at the '<': the whole value is
        // used and the bracket text follows it as plain text.
        std::size_t close = text.find('>', after + 1);
        if (close != std::string_view::npos &&
            getSubstrRange(text.data() + after + 1, static_cast<unsigned>(close - after - 1),
                           range) != 0) {
          haveRange = true;
          after = close + 1;
        }
      }
    }

    // The size is tested before anything is appended and with the same selection as
    // AddCharToString, so a long value cut to a short range can still fit.
    if (resolved && !value.empty()) {
      int from = 0;
      int count = 0;
      const int len = static_cast<int>(std::min<std::size_t>(value.size(), INT_MAX));
      selectRange(len, haveRange ? range : nullptr, from, count);
      if (result.size() + static_cast<std::size_t>(count) > kMaxResolvedLength) resolved = false;
    }

    if (!resolved) {
      result.push_back('&');
      result.append(name);
      // Going on from nameEnd keeps the delimiter or range text after the name, even where a range
      // was already parsed.
      pos = nameEnd;
      continue;
    }
    if (!value.empty()) {
      AddCharToString(result, value.data(), static_cast<int>(value.size()), haveRange ? range : nullptr);
      // After a value only a '.' is dropped: with A = "x", "&A.b" gives "xb" and "&A,b" gives
      // "x,b". With A empty, both give "b".
      if (after < n && text[after] == '.') ++after;
    } else if (after < n && (text[after] == '.' || text[after] == ',')) {
      ++after;
    }
    pos = after;
  }
  while (!result.empty() && result.back() == ',') result.pop_back();
  // Trailing commas are gone at this point at every depth, so a nested value loses its own before
  // it enters overlay_.
  return result;
}

std::string ResolveSymbolsInString(const char* text, const CMSymParmSet* parms) {
  CMSymbolResolver resolver(parms);
  return resolver.resolve(text);
}

int getSubstrRange(const char* spec, unsigned int len, int range[2]) {
  if (len >= 100 || spec == nullptr) return 0;
  auto readDigits = [](const char* from, const char* to, int& out) {
    long long v = 0;
    for (const char* p = from; p < to; ++p) {
      if (*p < '0' || *p > '9') return false;
      // Clamping at each digit keeps v at INT_MAX or below, so the next multiplication by ten
      // cannot overflow a long long.
      v = std::min<long long>(v * 10 + (*p - '0'), INT_MAX);
    }
    out = static_cast<int>(v);
    return true;
  };
  const char* end = spec + len;
  const char* colon = static_cast<const char*>(std::memchr(spec, ':', len));
  int start = 1;
  const char* lengthPart = spec;
  if (colon != nullptr) {
    if (!readDigits(spec, colon, start)) return 0;
    // A second colon lands in the length part and fails its digit test. "3:" leaves that part
    // empty, which reads as 0, so the range runs to the end; "4" alone gives start 1 and length 4.
    lengthPart = colon + 1;
  }
  int length = 0;
  if (!readDigits(lengthPart, end, length)) return 0;
  // The range is written only after both parts have parsed, so a failed call leaves the caller's
  // array as it was.
  range[0] = start;
  range[1] = length;
  return 1;
}

void AddCharToString(std::string& result, const char* text, int len, const int* range) {
  int from = 0;
  int count = 0;
  selectRange(len, range, from, count);
  if (count > 0) result.append(text + from, static_cast<std::size_t>(count));
}
