/*
 * Holds named text parameters in an ordered, owning list and converts that list to and from the
 * text of attribute 1. Text goes through readAttributeValue, which builds heap-allocated
 * parameters, and comes back through attributeValue; both assignments from attributes end in that
 * reader. Copying a set is clear plus merge, so merge's first-name-wins rule applies to copies
 * too. Resolving leaves the source untouched and builds new plain parameters through a
 * CMSymbolResolver. The set keeps raw pointers and deletes them in clear, so a parameter must
 * belong to one set at a time.
 */
#include "objectmodel/sym_parm.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>

#include "foundation/return_code.h"
#include "host/trace.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/symbolic_substitution.h"

namespace {

constexpr const char* kUnit = "ZEBCCMSP";
constexpr unsigned kTraceParms = 0x08;
zebhost::TraceUnit gTrace(kUnit);

// Compared exactly, case included, so "AUTODISCOVER" does not count as an option name.
constexpr const char* kProductOptionNames[] = {
    "UNIQSYS",          "DISCLITE",      "AutoDiscover",          "ZEB_AGENT_RETRY",
    "ZEB_LONG_RUNNING", "LIMIT_RG_SIZE", "SEPARATE_RG_BY_PREFIX", "ZEB_COPY_PROTO_SEMANTICS",
    "ZEB_DROPDOWN_SOURCE",
};

constexpr unsigned kFirstDescriptionMessage = 6350;
constexpr int kLastDescriptionCode = 5;

}  // namespace

CMSymParm::CMSymParm(const char* name, const char* value, int kind, int description,
                     const char* userDescription)
    : value_(value ? value : ""), kind_(kind), description_(description) {
  if (name != nullptr) name_.assign(name, strnlen(name, kMaxNameLength));
  if (userDescription != nullptr) userDescription_ = userDescription;
  // Runs after name_ and kind_ are set because the test reads both. Kind 2 with the name "UNIQSYS"
  // becomes kind 4, while kind 1 with that name stays plain.
  if (isProductOptionVarName()) kind_ = kProductOption;
}

CMCollectable* CMSymParm::newSpecies() const { return new CMSymParm; }

CMCollectable* CMSymParm::copy() const { return new CMSymParm(*this); }

bool CMSymParm::isEqual(const CMCollectable* other) const {
  // The cast gives null for a null pointer or another class, so both compare as unequal.
  const auto* parm = dynamic_cast<const CMSymParm*>(other);
  return parm != nullptr && *this == *parm;
}

int CMSymParm::isProductOptionVarName() const {
  if (kind_ == kProductOption) return 1;
  if (kind_ != kUserParm) return 0;
  for (const char* option : kProductOptionNames) {
    if (name_ == option) return 1;
  }
  return 0;
}

unsigned long CMSymParm::getDescriptionResid() const {
  if (description_ < 1 || description_ > kLastDescriptionCode) return 0;
  // Code 1 gives the base plus 6350 and code 5 the base plus 6354.
  return cmrc::kFrameworkBase + kFirstDescriptionMessage +
         static_cast<unsigned>(description_ - 1);
}

CMSymParm* CMSymParm::resolveSymbols(const CMSymParmSet* parms) const {
  CMSymbolResolver resolver(parms);
  return new CMSymParm(name_.c_str(), resolver.resolve(value_.c_str()).c_str(), kPlain, 0, nullptr);
}

CMSymParmSet& CMSymParmSet::operator=(const CMSymParmSet& other) {
  // Without this test, clear would delete the parameters that merge is about to copy.
  if (this == &other) return *this;
  clear();
  merge(other);
  return *this;
}

void CMSymParmSet::clear() {
  for (CMSymParm* parm : parms_) delete parm;
  parms_.clear();
}

CMSymParm* CMSymParmSet::remove(const CMSymParm* parm) {
  // Matches by address, not by name: an equal parameter outside the set is not found.
  const auto at = std::find(parms_.begin(), parms_.end(), parm);
  if (at == parms_.end()) return nullptr;
  CMSymParm* taken = *at;
  parms_.erase(at);
  return taken;
}

CMSymParm* CMSymParmSet::findSymbolName(const char* name) {
  // The cast to const selects the other overload; without it this method would call itself.
  return const_cast<CMSymParm*>(static_cast<const CMSymParmSet*>(this)->findSymbolName(name));
}

const CMSymParm* CMSymParmSet::findSymbolName(const char* name) const {
  if (name == nullptr) return nullptr;
  if (gTrace.on(kTraceParms)) zebhost::tracePrintf(kUnit, " Parm:Name='%s'", name);
  for (const CMSymParm* parm : parms_) {
    if (std::strcmp(parm->getName(), name) == 0) return parm;
  }
  return nullptr;
}

int CMSymParmSet::insertUniqueParm(CMSymParm* parm) {
  if (parm == nullptr || findSymbolName(parm->getName()) != nullptr) return 0;
  parms_.push_back(parm);
  return 1;
}

void CMSymParmSet::merge(const CMSymParmSet& other) {
  // Appending to the vector being iterated would invalidate the loop's iterators.
  if (this == &other) return;
  // One pass over each set: an import may bring hundreds of thousands of variables.
  std::unordered_set<std::string_view> names;
  names.reserve(parms_.size() + other.parms_.size());
  for (const CMSymParm* parm : parms_) names.insert(parm->getName());
  for (const CMSymParm* parm : other.parms_) {
    if (names.count(parm->getName()) != 0) continue;
    auto* copy = new CMSymParm(*parm);
    parms_.push_back(copy);
    // Recording the copy's name also drops repeats within the other set. The views stay valid as
    // parms_ grows, because each name lives in a heap object that does not move.
    names.insert(copy->getName());
  }
}

CMSymParmSet* CMSymParmSet::resolveSymbols(const CMSymParmSet* parms) const {
  if (gTrace.on(kTraceParms)) {
    zebhost::tracePrintf(kUnit, " Parm:SymParmSet=%p", static_cast<const void*>(parms));
  }
  auto* resolved = new CMSymParmSet;
  CMSymbolResolver resolver(parms);
  for (const CMSymParm* parm : parms_) {
    resolved->insert(new CMSymParm(parm->getName(), resolver.resolve(parm->getValue()).c_str(),
                                   CMSymParm::kPlain, 0, nullptr));
  }
  return resolved;
}

void CMSymParmSet::readAttributeValue(const char* text) {
  clear();
  if (text == nullptr) return;
  const std::string value(text);
  // The names read so far, for the first-one-wins rule in one pass.
  std::unordered_set<std::string> names;
  std::size_t begin = 0;
  while (begin <= value.size()) {
    std::size_t end = value.find(',', begin);
    if (end == std::string::npos) end = value.size();
    const std::string piece = value.substr(begin, end - begin);
    begin = end + 1;
    const std::size_t equals = piece.find('=');
    // A piece without '=' is skipped, whereas "B=" gives B an empty value.
    if (piece.empty() || equals == std::string::npos) continue;
    const std::string name = piece.substr(0, equals);
    std::string rest = piece.substr(equals + 1);
    std::string description;
    // The user description follows a second '=' unless that '=' ends the piece.
    const std::size_t second = rest.find('=');
    // "A=1=first" gives value "1" and description "first"; "A=b=" has nothing after its second
    // '=', so the value stays "b=".
    if (second != std::string::npos && second + 1 < rest.size()) {
      description = rest.substr(second + 1);
      rest.resize(second);
    }
    auto* parm = new CMSymParm(name.c_str(), rest.c_str(), CMSymParm::kUserParm, 0,
                               description.c_str());
    // Tests the stored name, already cut to 48 characters, so longer names that differ only beyond
    // that count as duplicates and the first one wins.
    if (!names.insert(parm->getName()).second) {
      delete parm;
      continue;
    }
    parms_.push_back(parm);
  }
}

std::string CMSymParmSet::attributeValue() const {
  std::string text;
  bool first = true;
  for (const CMSymParm* parm : parms_) {
    if (!first) text.push_back(',');
    first = false;
    text.append(parm->getName());
    text.push_back('=');
    text.append(parm->getValue());
    // Kind and description code are not written; reading the text back gives user parameters or
    // product options with code 0.
    if (parm->getUserParmDescription()[0] != '\0') {
      text.push_back('=');
      text.append(parm->getUserParmDescription());
    }
  }
  return text;
}

CMSymParmSet& CMSymParmSet::operator=(const CMAttribute& attribute) {
  if (attribute.getFullAttrKey().getFullAttrKey() != cmattr::kSymParms) return *this;
  std::string value;
  attribute.getValue(value, 0);
  // An attribute without values empties the set, unlike one with another key, which changes
  // nothing.
  if (attribute.getCount() > 0) {
    readAttributeValue(value.c_str());
  } else {
    clear();
  }
  return *this;
}

CMSymParmSet& CMSymParmSet::operator=(const CMAttributeSet& attributes) {
  // Held until return, so the attribute found is still under the lock while its value is read.
  CMAttributeSetHold hold(attributes, kLockShared);
  const CMAttribute* attribute = attributes.findAttrKey(CMAttributeKey(cmattr::kSymParms));
  if (attribute != nullptr) *this = *attribute;
  return *this;
}
