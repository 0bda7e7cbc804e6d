#include "foundation/text_utils.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/config_environment.h"
#include "host/host_info.h"
#include "host/trace.h"

namespace {

constexpr const char* kUnit = "ZEBCCMUT";

// Constant-initialised: traced calls made while other files are initialised find it ready.
constinit const zebhost::TraceUnit kTrace(kUnit);
constexpr int kBytesPerLine = 16;
constexpr int kLineWidth = 59;

// printf into a string of any length; the result is then passed on as finished text.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    out.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, args);
    out.resize(static_cast<std::size_t>(n));
  }
  va_end(args);
  return out;
}

// One dump line: "OOOO-" then four groups of eight hex digits each followed by a blank,
// then the bytes as characters between "*". A short line keeps its width, blank-filled.
std::string dumpLine(const unsigned char* bytes, int count, int offset) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string line(kLineWidth, ' ');
  char head[8];
  std::snprintf(head, sizeof head, "%04X-", static_cast<unsigned>(offset) & 0xFFFFu);
  line.replace(0, 5, head);
  line[41] = '*';
  line[58] = '*';
  for (int i = 0; i < count; ++i) {
    std::size_t hexAt = 5 + static_cast<std::size_t>(i / 4) * 9 + static_cast<std::size_t>(i % 4) * 2;
    line[hexAt] = kHex[bytes[i] >> 4];
    line[hexAt + 1] = kHex[bytes[i] & 0x0F];
    line[42 + static_cast<std::size_t>(i)] =
        (bytes[i] >= 32 && bytes[i] <= 126) ? static_cast<char>(bytes[i]) : '.';
  }
  return line;
}

const char* baseName(const char* path) {
  const char* cut = std::strrchr(path, '\\');
  if (cut == nullptr) cut = std::strrchr(path, '/');
  return cut ? cut + 1 : path;
}

}  // namespace

int SnapHex(const unsigned char* data, int length, const char* title, const char* sourceFile,
            const char* function, int line) {
  CMTraceScope trace(kTrace, "SnapHex", kTraceLevelPublic);
  // Callers dump whenever they pass by; the formatting is only worth it for a reader.
  if (!zebhost::traceLinesKept()) return 0;
  const char* shownTitle = title ? title : "";
  if (sourceFile != nullptr && function != nullptr && sourceFile[0] != '\0') {
    zebhost::traceText(kUnit, format("%s   @%p(%d) %s:%s(%d)", shownTitle,
                                     static_cast<const void*>(data), length, baseName(sourceFile),
                                     function, line));
  } else if (shownTitle[0] != '\0') {
    zebhost::traceText(kUnit, format("%s   @%p(%d)", shownTitle, static_cast<const void*>(data),
                                     length));
  }
  if (length <= 0 || data == nullptr) return 0;

  const int lines = (length + kBytesPerLine - 1) / kBytesPerLine;
  auto sameAsBefore = [&](int i) {
    return std::memcmp(data + i * kBytesPerLine, data + (i - 1) * kBytesPerLine, kBytesPerLine) == 0;
  };
  int i = 0;
  while (i < lines) {
    // Only full lines followed by more data collapse; the last line is always shown.
    if (i > 0 && i < lines - 1 && sameAsBefore(i)) {
      int end = i;
      while (end < lines - 1 && sameAsBefore(end)) ++end;
      if (end - i >= 2) {
        zebhost::traceText(kUnit, format("    *** %d lines same as above ***", end - i));
        i = end;
        continue;
      }
    }
    int count = (i == lines - 1) ? length - i * kBytesPerLine : kBytesPerLine;
    zebhost::traceText(kUnit, dumpLine(data + i * kBytesPerLine, count, i * kBytesPerLine));
    ++i;
  }
  return 0;
}

void PackWithDelimeters(PackItemReader reader, void* context, std::string& result, char delimiter,
                        char blank) {
  CMTraceScope trace(kTrace, "PackWithDelimeters", kTraceLevelPublic);
  std::string list;
  std::string item;
  int count = 0;
  for (;; ++count) {
    item.clear();
    if (reader(context, count, item) == 0) break;
    // A leading delimiter gets the blank too: doubled, it would run into the delimiter
    // that ends the item before and be paired with it on reading.
    if (item.empty() || item.front() == blank || item.front() == delimiter) list.push_back(blank);
    for (char c : item) {
      list.push_back(c);
      if (c == delimiter) list.push_back(c);
    }
    list.push_back(delimiter);
  }
  result.append(std::to_string(count));
  result.push_back(delimiter);
  result.append(list);
}

const char* UnpackWithDelimeters(UnpackItemReceiver receiver, void* context, const char* text,
                                 char delimiter, char blank) {
  CMTraceScope trace(kTrace, "UnpackWithDelimeters", kTraceLevelPublic);
  if (text == nullptr) return nullptr;
  const char* at = std::strchr(text, delimiter);
  if (at == nullptr || delimiter == '\0') return nullptr;

  int left = std::atoi(std::string(text, at).c_str());
  std::string item;
  for (int index = 0; left > 0 && at != nullptr && *at == delimiter; ++index, --left) {
    // `at` is the delimiter before the item; the item runs to the next single delimiter,
    // doubled ones being paired from the left.
    const char* p = at + 1;
    item.clear();
    while (*p != '\0') {
      if (*p == delimiter) {
        if (p[1] != delimiter) break;
        ++p;
      }
      item.push_back(*p++);
    }
    at = p;
    const char* shown = item.c_str();
    if (!item.empty() && item.front() == blank) ++shown;
    receiver(context, index, shown);
  }
  return at;
}

char* TranslateToUpper(char* text) {
  CMTraceScope trace(kTrace, "TranslateToUpper", kTraceLevelMinor);
  if (text == nullptr) return text;
  for (char* p = text; *p != '\0'; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
  return text;
}

void RemoveTrailingBlanks(char*& text) {
  CMTraceScope trace(kTrace, "RemoveTrailingBlanks", kTraceLevelMinor);
  if (text == nullptr) return;
  std::size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') --n;
  text[n] = '\0';
}

bool CMEqualsIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::toupper(x) == std::toupper(y); });
}

void CMCopyText(char* buffer, int size, std::string_view text) {
  if (buffer == nullptr || size <= 0) return;
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

void NT_GetName(char* buffer, int size) {
  CMTraceScope trace(kTrace, "NT_GetName", kTraceLevelPublic);
  CMCopyText(buffer, size, zebhost::hostName());
}

unsigned long ConvertExternalHexToBin(const char* text) {
  CMTraceScope trace(kTrace, "ConvertExternalHexToBin", kTraceLevelMinor);
  if (text == nullptr) return 0;
  std::string number(text);
  if (number.compare(0, 2, "0x") != 0) number.insert(0, "0x");
  return static_cast<unsigned long>(std::strtol(number.c_str(), nullptr, 0));
}

// The tables are indexed by character code; the helpers clear ranges of it.
namespace {
void clearRange(char* table, unsigned char first, unsigned char last) {
  std::memset(table + first, 0, static_cast<std::size_t>(last - first) + 1);
}
}  // namespace

void tabSetA_Z(char* table) { clearRange(table, 'A', 'Z'); }

void tabSeta_z(char* table) { clearRange(table, 'a', 'z'); }

void tabSet0_9(char* table) { clearRange(table, '0', '9'); }

void tabSet_S1(char* table) {
  for (unsigned char c : {'%', '.', '/', '_'}) table[c] = 0;
}

bool CMSameIgnoringCase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](unsigned char x, unsigned char y) { return std::toupper(x) == std::toupper(y); });
}
