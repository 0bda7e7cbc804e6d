// The name syntax rules of CMVZAttributes: the middleware's names, storage classes,
// cipher suites, exit names and exit data by platform, and the HP NonStop forms
// of files, volumes, processes and home terminals.

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "vzapp/core/vz_attributes.h"
#include "vzapp/core/vz_types.h"

namespace vz_name_rules {

// Lower case and dots are missing from this set, so a mainframe exit name holding either is
// refused.
constexpr std::string_view kMainframeExitCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789$#@";
// A client-connection channel's exits may be longer on the mainframe.
constexpr int kClientConnectionType = cmvz::kApplicationId * 4096 + cmvz::kClientConnectionChannel;

constexpr std::size_t kLongestExitName = 128;
// Counts the characters of the whole list text, commas included, not the number of exits in it.
constexpr std::size_t kLongestExitList = 999;
constexpr std::size_t kLongestMainframeExit = 8;
// Applies to each item between commas, not to the list as a whole.
constexpr std::size_t kLongestExitData = 32;

bool isUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isLetter(char c) { return isUpper(c) || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isNameCharacter(char c) { return isLetter(c) || isDigit(c) || c == '%' || c == '.' || c == '/' || c == '_'; }

// An empty text passes, since there is no character to refuse. Callers that need a name must test
// for emptiness themselves.
bool validName(std::string_view text) {
  for (const char c : text) {
    if (!isNameCharacter(c)) return false;
  }
  return true;
}

// Platforms on which exits are libraries with an entry point.
bool librariesWithEntries(int platform) {
  // The last test is a range over the numeric platform values, so renumbering those constants, or
  // adding one between the two ends, changes which platforms count here.
  return platform == CMVZAttributes::kSelkit || platform == CMVZAttributes::kUnix ||
         platform == CMVZAttributes::kWindowsNT ||
         (platform >= CMVZAttributes::kLinuxTirrow && platform <= CMVZAttributes::kDorvan);
}

// Every piece between separators, empty ones included.
std::vector<std::string_view> pieces(std::string_view text, char separator = ',') {
  // The pieces are views into the caller's text and must not outlive it. There is one piece more
  // than there are separators: "A,,B" gives "A", "" and "B", and an empty text gives one empty
  // piece.
  std::vector<std::string_view> found;
  for (;;) {
    const std::size_t at = text.find(separator);
    found.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return found;
    text.remove_prefix(at + 1);
  }
}

// The most pieces a list of exits or exit data may have on the platform; 0 for no limit.
std::size_t mostPieces(int platform) {
  if (platform == CMVZAttributes::kBrandoc) return 8;
  if (platform == CMVZAttributes::kKestrin) return 10;
  return 0;
}

std::string_view withoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Each platform family has its own syntax. A platform that none of the branches names accepts any
// name that is not empty.
bool validSingleExit(std::string_view name, int platform, int resourceType) {
  if (name.empty()) return false;
  if (platform == CMVZAttributes::kBrandoc) {
    const std::size_t longest = resourceType == kClientConnectionType ? kLongestExitName : kLongestMainframeExit;
    return name.size() <= longest && name.find_first_not_of(kMainframeExitCharacters) == std::string_view::npos &&
           !isDigit(name.front());
  }
  if (librariesWithEntries(platform)) {
    if (name.size() > kLongestExitName || name.back() != ')') return false;
    const std::size_t open = name.find('(');
    if (open == std::string_view::npos || open + 1 >= name.size()) return false;
    const std::string_view library = name.substr(0, open);
    // For "lib(entry)" the size is 10 and open is 3, so the entry starts at 4 and takes 10 - 3 - 2
    // = 5 characters. Another parenthesis in either part fails validName.
    const std::string_view entry = name.substr(open + 1, name.size() - open - 2);
    const bool noDots = platform == CMVZAttributes::kSelkit || platform == CMVZAttributes::kWindowsNT ||
                        platform == CMVZAttributes::kWindows95;
    // Only the library part is held to this; the entry point may still contain dots.
    if (noDots && library.find('.') != std::string_view::npos) return false;
    return validName(library) && validName(entry);
  }
  if (platform == CMVZAttributes::kKestrin) {
    // The program always fills the first 10 characters, which leaves 1 to 10 for the library.
    if (name.size() < 11 || name.size() > 20) return false;
    // Both names are blank-padded to 10 characters when they are shorter.
    std::string_view program = name.substr(0, 10);
    std::string_view library = name.substr(10);
    // "MYPROG    MYLIB" splits into "MYPROG" plus four blanks and "MYLIB". The padding has to go
    // first because validName refuses blanks.
    if (program.back() == ' ') program = withoutTrailingBlanks(program);
    // Only a library that fills all 10 characters is taken as padded. A shorter one that ends in a
    // blank keeps it and is refused below.
    if (library.size() == 10 && library.back() == ' ') library = withoutTrailingBlanks(library);
    return validName(program) && validName(library);
  }
  return true;
}

// One NonStop name kind: its leading character, its longest length and its characters.
struct NSKKind {
  char lead;
  // Includes the leading character, so 8 leaves 7 for the rest.
  std::size_t longest;
  // When set, the rest must be digits that are not all zero; otherwise it must be a letter
  // followed by letters or digits.
  bool numbered;
};
// validNSK uses the kind constants of CMVZAttributes as indexes into this table, so the order of
// the rows must stay in step with them.
constexpr std::array<NSKKind, 4> kNSKKinds = {{
    {'\\', 8, false},  // node
    {'$', 8, false},   // device or process
    {'#', 8, false},   // qualifier
    {'$', 6, true},    // numbered device
}};

bool validNSK(std::string_view text, int kind) {
  if (kind < 0 || kind >= static_cast<int>(kNSKKinds.size())) return false;
  const NSKKind& rule = kNSKKinds[static_cast<std::size_t>(kind)];
  if (text.size() < 2 || text.size() > rule.longest || text.front() != rule.lead) return false;
  const std::string_view rest = text.substr(1);
  if (rule.numbered) {
    bool nonZero = false;
    for (const char c : rest) {
      if (!isDigit(c)) return false;
      nonZero = nonZero || c != '0';
    }
    // "$007" passes as a numbered device, "$000" does not.
    return nonZero;
  }
  if (!isLetter(rest.front())) return false;
  for (const char c : rest) {
    if (!isLetter(c) && !isDigit(c)) return false;
  }
  return true;
}

// The two kinds do not overlap: "$DATA1" passes as a device because a letter follows the "$",
// "$42" only as a numbered device.
bool validDevice(std::string_view text) {
  return validNSK(text, CMVZAttributes::kNSKDevice) || validNSK(text, CMVZAttributes::kNSKNumberedDevice);
}

}  // namespace vz_name_rules

using namespace vz_name_rules;

int CMVZAttributes::isBlank(const char* text) {
  if (text == nullptr) return 1;
  return std::string_view(text).find_first_not_of(" \t") == std::string_view::npos ? 1 : 0;
}

int CMVZAttributes::isValidVZName(const char* text) { return text == nullptr || validName(text) ? 1 : 0; }

// Empty pieces pass, so "A,,B" is valid, but "A, B" is not because the blank belongs to the second
// piece.
int CMVZAttributes::isValidVZNamelist(const char* text) {
  if (text == nullptr) return 1;
  for (const std::string_view piece : pieces(text)) {
    if (!validName(piece)) return 0;
  }
  return 1;
}

int CMVZAttributes::isValidStgClassName(const char* text, int maximumLength) {
  if (text == nullptr) return 1;
  const std::string_view name(text);
  // The negative test must come first: cast to an unsigned size, a negative maximum would become a
  // huge limit.
  if (maximumLength < 0 || name.size() > static_cast<std::size_t>(maximumLength)) return 0;
  if (name.empty()) return 1;
  if (!isUpper(name.front())) return 0;
  for (const char c : name) {
    if (!isUpper(c) && !isDigit(c)) return 0;
  }
  return 1;
}

int CMVZAttributes::isValidPathName(const char*) { return 1; }

int CMVZAttributes::isValidCipherSpec(int platform, const char* text) {
  // Also catches null, so the view below is built from a real text.
  if (isBlank(text)) return 1;
  static constexpr std::string_view kKnown[] = {
      "NULL_MD5",           "NULL_SHA",           "RC4_MD5_EXPORT",
      "RC4_MD5_US",         "RC4_SHA_US",         "RC2_MD5_EXPORT",
      "DES_SHA_EXPORT",     "RC4_56_SHA_EXPORT1024", "DES_SHA_EXPORT1024",
      "TRIPLE_DES_SHA_US",  "TLS_RSA_WITH_AES_128_CBC_SHA", "TLS_RSA_WITH_AES_256_CBC_SHA",
      "AES_SHA_US",
  };
  const std::string_view suite(text);
  // The match is exact, case included. The tests after it only take known suites away from
  // particular platforms.
  if (std::find(std::begin(kKnown), std::end(kKnown), suite) == std::end(kKnown)) return 0;
  if ((platform == kBrandoc || platform == kKestrin) &&
      (suite == "RC4_56_SHA_EXPORT1024" || suite == "DES_SHA_EXPORT1024")) {
    return 0;
  }
  if (platform == kWindowsNT && suite == "DES_SHA_EXPORT1024") return 0;
  if ((suite == "TLS_RSA_WITH_AES_128_CBC_SHA" || suite == "TLS_RSA_WITH_AES_256_CBC_SHA") && platform != kDorvan) {
    return 0;
  }
  if (suite == "AES_SHA_US" && platform != kKestrin) return 0;
  if (suite == "TRIPLE_DES_SHA_US" && platform == kKestrin) return 0;
  return 1;
}

// Unlike the exit data check, a null or empty name is refused here.
int CMVZAttributes::isValidExitName(const char* name, int platform, int listAllowed, int resourceType) {
  if (name == nullptr || *name == '\0') return 0;
  const std::string_view text(name);
  if (platform == kNSK) return text.size() <= kLongestExitName ? 1 : 0;
  if (listAllowed) {
    const bool longLists =
        librariesWithEntries(platform) || (platform == kBrandoc && resourceType == kClientConnectionType);
    if (longLists && text.size() > kLongestExitList) return 0;
    // A comma splits the text only when a list is allowed. Otherwise the whole text goes to the
    // single-exit check, where the mainframe and library rules refuse the comma.
    if (text.find(',') != std::string_view::npos) {
      const std::vector<std::string_view> names = pieces(text);
      const std::size_t most = mostPieces(platform);
      if (most != 0 && names.size() > most) return 0;
      for (const std::string_view piece : names) {
        // An empty piece fails here, so "A,,B" or a trailing comma makes the whole list invalid.
        if (!validSingleExit(piece, platform, resourceType)) return 0;
      }
      return 1;
    }
  }
  return validSingleExit(text, platform, resourceType) ? 1 : 0;
}

int CMVZAttributes::isValidExitData(const char* text, int platform) {
  if (text == nullptr || *text == '\0') return 1;
  const std::string_view data(text);
  if (librariesWithEntries(platform) && data.size() > kLongestExitList) return 0;
  if (data.find(',') == std::string_view::npos) return data.size() <= kLongestExitData ? 1 : 0;
  const std::vector<std::string_view> items = pieces(data);
  const std::size_t most = mostPieces(platform);
  if (most != 0 && items.size() > most) return 0;
  for (const std::string_view piece : items) {
    // Only the length counts, so empty items between commas are allowed.
    if (piece.size() > kLongestExitData) return 0;
  }
  return 1;
}

int CMVZAttributes::isValidFileName(const char* text, int platform) {
  if (platform != kNSK || text == nullptr) return 1;
  const std::string_view name(text);
  // The shortest name that can pass is "$A.B.C", with 6 characters. The "$" is dropped before the
  // split and does not count towards the volume's 8.
  if (name.size() <= 5 || name.front() != '$') return 0;
  // Volume, subvolume and file.
  const std::vector<std::string_view> parts = pieces(name.substr(1), '.');
  if (parts.size() != 3) return 0;
  for (const std::string_view part : parts) {
    if (part.empty() || part.size() > 8) return 0;
  }
  return 1;
}

int CMVZAttributes::isValidVolume(const char* text, int platform) {
  if (platform != kNSK || text == nullptr) return 1;
  const std::string_view name(text);
  if (name.size() < 2 || name.size() > 9 || name.front() != '$') return 0;
  return name.find_first_of("$.", 1) == std::string_view::npos ? 1 : 0;
}

// The limit of 5 includes the "$" and is tighter than the device rule's 8: "$ABCD" passes,
// "$ABCDE" does not, nor does "$1234", which lacks the leading letter.
int CMVZAttributes::isValidTandemProcess(const char* text, int platform) {
  if (platform != kNSK || text == nullptr) return 1;
  const std::string_view name(text);
  if (name.size() > 5) return 0;
  return validNSK(name, kNSKDevice) ? 1 : 0;
}

// Null is refused here, whereas the platform-dependent checks around it accept null.
int CMVZAttributes::isValidNSKResource(const char* text, int kind) {
  if (text == nullptr) return 0;
  return validNSK(text, kind) ? 1 : 0;
}

int CMVZAttributes::isValidHomeTerminal(const char* text, int platform) {
  if (platform != kNSK || text == nullptr) return 1;
  const std::string_view terminal(text);
  // Three names of 8 characters and two dots make 26.
  if (terminal.size() > 26) return 0;
  const std::vector<std::string_view> parts = pieces(terminal, '.');
  switch (parts.size()) {
    case 1:
      return validDevice(parts[0]) ? 1 : 0;
    case 2:
      if (parts[1].empty()) return 0;
      // Two forms fit: a node with a device, or a device with a qualifier. A numbered device is
      // accepted only after a node, never before a qualifier.
      return (validNSK(parts[0], kNSKNode) && validDevice(parts[1])) ||
                     (validNSK(parts[0], kNSKDevice) && validNSK(parts[1], kNSKQualifier))
                 ? 1
                 : 0;
    case 3:
      if (parts[2].empty()) return 0;
      return validNSK(parts[0], kNSKNode) && validNSK(parts[1], kNSKDevice) && validNSK(parts[2], kNSKQualifier)
                 ? 1
                 : 0;
    default:
      return 0;
  }
}
