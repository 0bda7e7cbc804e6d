// The secrets of the application's attributes, in one place: which attributes hold them
// and how the texts that show attributes keep them out.

#include <iterator>
#include <string>
#include <string_view>

#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "vzapp/core/vz_attributes.h"
#include "vzapp/core/vz_types.h"

namespace vz_secrets {

// The attributes whose values are secrets, with their command keywords.
struct Secret {
  short number;
  std::string_view keyword;
};
constexpr Secret kSecrets[] = {{2048, "LDAPPWD"}, {3518, "PASSWORD"}};

bool isNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '/' || c == '%' || c == '&';
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Where the value of a secret keyword at `at` begins (after its "("); npos when no secret
// keyword begins there.
std::size_t secretValueAt(std::string_view command, std::size_t at) {
  for (const Secret& secret : kSecrets) {
    const std::string_view keyword = secret.keyword;
    if (command.size() - at < keyword.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < keyword.size() && same; ++i)
      same = upper(command[at + i]) == keyword[i];
    if (!same) continue;
    std::size_t next = at + keyword.size();
    while (next < command.size() && command[next] == ' ') ++next;
    if (next < command.size() && command[next] == '(') return next + 1;
  }
  return std::string_view::npos;
}

// The command with every secret keyword's value (outside quoted values) masked.
std::string withoutSecrets(std::string_view command) {
  std::string out;
  out.reserve(command.size());
  bool quoted = false;
  std::size_t i = 0;
  while (i < command.size()) {
    const char c = command[i];
    const std::size_t value = !quoted && (i == 0 || !isNameCharacter(command[i - 1]))
                                  ? secretValueAt(command, i)
                                  : std::string_view::npos;
    if (value == std::string_view::npos) {
      if (c == '\'') quoted = !quoted;
      out += c;
      ++i;
      continue;
    }
    out.append(command.substr(i, value - i));
    i = value;
    while (i < command.size() && command[i] == ' ') out += command[i++];
    if (i < command.size() && command[i] == '\'') {
      // A quoted value ends at an apostrophe that is not doubled; an unended one runs to
      // the end of the command.
      for (++i; i < command.size(); ++i) {
        if (command[i] != '\'') continue;
        if (i + 1 < command.size() && command[i + 1] == '\'') {
          ++i;
          continue;
        }
        ++i;
        break;
      }
      out += "'";
      out += CMVZAttributes::kSecretMask;
      out += "'";
    } else {
      while (i < command.size() && command[i] != ')') ++i;
      out += CMVZAttributes::kSecretMask;
    }
  }
  return out;
}
}  // namespace vz_secrets

bool CMVZAttributes::isSecretAttribute(const CMAttributeKey& key) {
  for (const vz_secrets::Secret& secret : vz_secrets::kSecrets) {
    if (key.getApplAttrKey() == secret.number) return true;
  }
  return false;
}

std::string CMVZAttributes::shownValue(const CMAttributeKey& key, const std::string& value) {
  return isSecretAttribute(key) && !value.empty() ? std::string(kSecretMask) : value;
}

CMAttributeSet* CMVZAttributes::withoutSecretAttributes(const CMAttributeSet& set) {
  CMAttributeSet* copy = nullptr;
  for (const vz_secrets::Secret& secret : vz_secrets::kSecrets) {
    for (const short application : {short{0}, static_cast<short>(cmvz::kApplicationId)}) {
      const CMAttributeKey key(secret.number, application);
      if (set.findAttrKey(key) == nullptr) continue;
      if (copy == nullptr) copy = new CMAttributeSet(set);
      while (copy->findAttrKey(key) != nullptr) copy->removeAndDestroy(key);
    }
  }
  return copy;
}

std::string CMVZAttributes::commandWithoutSecrets(std::string_view command) {
  return vz_secrets::withoutSecrets(command);
}
