/*
 * Reads, orders, compares and writes lists of authorities held as text, such as
 * "amy,U,2;mqm,G,255". Each element has a principal, a group flag and authority bits, and the list
 * owns its elements. Parsing and insert keep them sorted by principal and then flag, and both the
 * comparison of two lists and resolveIDs walk the lists relying on that order. The platform type,
 * handed on to each parsed element, decides whether the case of a principal counts.
 */
#include "vzapp/core/vz_authorization.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "foundation/trace_line.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_key.h"
#include "vzapp/core/vz_types.h"

namespace vz_authorization {

constexpr const char* kTraceUnit = "VORCAUTH";
constexpr std::uint32_t kAllBits = 0xFFFFFFFFu;

// Not the tokenizer: it copies the text and searches a delimiter set for every
// character, and values are read on every comparison.
std::optional<std::string_view> nextField(std::string_view& rest, char delimiter) {
  // Leading delimiters are skipped, so an empty field is never returned. From ",,joe,G" the field
  // is "joe" and rest becomes ",G", whose comma the next call skips. The field is a view into the
  // caller's text and lives no longer than that text.
  const std::size_t start = rest.find_first_not_of(delimiter);
  if (start == std::string_view::npos) {
    rest = {};
    return std::nullopt;
  }
  const std::size_t end = std::min(rest.find(delimiter, start), rest.size());
  const std::string_view field = rest.substr(start, end - start);
  rest.remove_prefix(end);
  return field;
}

std::string_view withoutDomain(std::string_view principal) {
  // "joe(DOM)" gives "joe"; without a parenthesis find returns npos and the whole text is kept.
  return principal.substr(0, principal.find('('));
}

// The bits as a 32-bit strtoul reads them: leading blanks, a sign, decimal digits, and
// whatever follows ignored; no digits give 0, a value past 32 bits gives every bit.
std::uint32_t readBits(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::uint64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    // Checked after each digit, so value is at most 32 bits wide before the next multiplication
    // and cannot overflow 64 bits. This return also ignores a minus sign.
    if (value > kAllBits) return kAllBits;
  }
  const auto bits = static_cast<std::uint32_t>(value);
  // Unsigned subtraction wraps, so "-1" gives 0xFFFFFFFF.
  return negative ? 0u - bits : bits;
}

// Orders two names without regard to case and returns -1, 0 or 1. When one is the start of the
// other, the shorter comes first: "Bob" against "bob2" gives -1.
int foldedCompare(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const int x = std::tolower(static_cast<unsigned char>(a[i]));
    const int y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace vz_authorization

using vz_authorization::foldedCompare;

std::uint32_t CMVZAuthorizationAttributeElement::authorityMask(const CMResourceType& type) {
  if (type.getApplId() == cmvz::kApplicationId) {
    switch (type.getResourceType()) {
      case cmvz::kQueueManager:
        return 0xF0731;
      case cmvz::kQueue:
      case cmvz::kLocalQueue:
      case cmvz::kRemoteQueue:
      case cmvz::kAliasQueue:
      case cmvz::kModelQueue:
        return 0x1E03FE;
      case cmvz::kProcess:
      case cmvz::kNamelist:
        return 0xE0030;
      default:
        break;
    }
  }
  // Used for every other type, including those of other applications. It is not a union of the
  // masks above: bit 0x10000 of the queue manager's mask is absent from it.
  return 0xFE07FF;
}

CMVZAuthorizationAttributeElement::CMVZAuthorizationAttributeElement(std::string_view principal, int groupFlag,
                                                                     std::uint32_t bits, const CMResourceType& type,
                                                                     int platformType)
    : principal_(vz_authorization::withoutDomain(principal)), groupFlag_(groupFlag), platformType_(platformType) {
  // The bits pass through modifyAuthString together with the resource type, whereas the
  // constructor from text stores them as read.
  modifyAuthString(type, bits);
}

CMVZAuthorizationAttributeElement::CMVZAuthorizationAttributeElement(std::string_view text, int platformType)
    : platformType_(platformType) {
  // Empty fields vanish in the split, so "joe,,32" reads "32" as the type letter.
  using vz_authorization::nextField;
  if (auto principal = nextField(text, ',')) principal_ = vz_authorization::withoutDomain(*principal);
  // Only an exact "G" marks a group; "U", "g" or any other text makes a user. For "mqm(DOM),G,255"
  // the result is principal "mqm", flag 1 and bits 255. A field missing at the end leaves its
  // member at its initial value.
  if (auto kind = nextField(text, ',')) groupFlag_ = *kind == "G" ? 1 : 0;
  if (auto bits = nextField(text, ',')) bits_ = vz_authorization::readBits(*bits);
}

CMVZAuthorizationAttributeElement::~CMVZAuthorizationAttributeElement() = default;

int CMVZAuthorizationAttributeElement::comparePrincipal(const std::string& other) const {
  // The platform type of this element decides, not that of the element the other name came from.
  if (namesIgnoreCase(platformType_)) return foldedCompare(principal_, other);
  const int c = principal_.compare(other);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Defines the sort order of the list: principal first, then the lower flag, so a user comes before
// a group of the same name. The bits play no part, so "amy,U,1" and "amy,U,2" compare as 0. Null
// or an object of another class gives -1.
int CMVZAuthorizationAttributeElement::compareTo(const CMCollectable* other) const {
  if (other == nullptr || other->isA() != kClassId) return -1;
  const auto& element = static_cast<const CMVZAuthorizationAttributeElement&>(*other);
  if (int c = comparePrincipal(element.principal_); c != 0) return c;
  if (groupFlag_ == element.groupFlag_) return 0;
  return groupFlag_ < element.groupFlag_ ? -1 : 1;
}

bool CMVZAuthorizationAttributeElement::isEqual(const CMCollectable* other) const {
  return other != nullptr && other->isA() == kClassId && compareTo(other) == 0;
}

// Unlike isEqual, this also compares the bits, so it tells whether two entries grant the same and
// not just whether they name the same holder.
bool CMVZAuthorizationAttributeElement::operator==(const CMVZAuthorizationAttributeElement& other) const {
  return comparePrincipal(other.principal_) == 0 && groupFlag_ == other.groupFlag_ && bits_ == other.bits_;
}

void CMVZAuthorizationAttributeElement::asString(std::string& text) const {
  // A 32-bit value has at most 10 decimal digits, so 16 characters hold it with its terminator.
  char bits[16];
  std::snprintf(bits, sizeof bits, "%u", bits_);
  text = principal_;
  text += groupFlag_ != 0 ? ",G," : ",U,";
  text += bits;
}

CMVZAuthorizationAttribute::CMVZAuthorizationAttribute(std::string_view text, int platformType)
    : platformType_(platformType) {
  parse(text);
}

CMVZAuthorizationAttribute::CMVZAuthorizationAttribute(const CMAttribute& attribute, int platformType)
    : platformType_(platformType) {
  *this = attribute;
}

CMVZAuthorizationAttribute::CMVZAuthorizationAttribute(const CMVZAuthorizationAttribute& other)
    : CMMemoryManager(other) {
  *this = other;
}

CMVZAuthorizationAttribute& CMVZAuthorizationAttribute::operator=(const CMVZAuthorizationAttribute& other) {
  // Clearing the list first would destroy the source of a self-assignment.
  if (this == &other) return *this;
  clearAndDestroy();
  // A copy takes over the platform type as well; assigning a text or an attribute keeps the
  // present one.
  platformType_ = other.platformType_;
  elements_.reserve(other.elements_.size());
  for (const auto& element : other.elements_) {
    elements_.push_back(std::make_unique<CMVZAuthorizationAttributeElement>(*element));
  }
  return *this;
}

CMVZAuthorizationAttribute& CMVZAuthorizationAttribute::operator=(std::string_view text) {
  // The list is emptied before text is read, so text must not point into a principal held by this
  // list.
  clearAndDestroy();
  parse(text);
  return *this;
}

CMVZAuthorizationAttribute& CMVZAuthorizationAttribute::operator=(const CMAttribute& attribute) {
  clearAndDestroy();
  // An attribute with any other key leaves the list empty rather than unchanged.
  if (attribute.getAttrKey() == CMAttributeKey(cmvz::kAuthorizationAttribute, cmvz::kApplicationId)) {
    std::string text;
    attribute.getValue(text, 0);
    parse(text);
  }
  return *this;
}

CMVZAuthorizationAttribute::~CMVZAuthorizationAttribute() = default;

// Appends to whatever the list holds, so the assignments clear it first. Empty pieces vanish:
// "bob,U,2;;amy,G,1" gives two elements, sorted as amy, bob.
void CMVZAuthorizationAttribute::parse(std::string_view text) {
  while (auto piece = vz_authorization::nextField(text, ';')) {
    elements_.push_back(std::make_unique<CMVZAuthorizationAttributeElement>(*piece, platformType_));
  }
  // A stable sort places each new element after those that do not sort after it, as
  // inserting them one by one would, in n log n. Texts the queue manager normalised
  // mostly arrive in this order already, which one pass confirms without the sort's buffer.
  const auto before = [](const auto& a, const auto& b) { return a->compareTo(b.get()) < 0; };
  if (!std::is_sorted(elements_.begin(), elements_.end(), before)) {
    std::stable_sort(elements_.begin(), elements_.end(), before);
  }
}

void CMVZAuthorizationAttribute::insert(std::unique_ptr<CMVZAuthorizationAttributeElement> element) {
  if (!element) return;
  // Finds the first element that sorts after the new one, so a new entry lands behind those equal
  // to it. Duplicates are kept, not merged.
  auto at = std::upper_bound(elements_.begin(), elements_.end(), element,
                             [](const auto& fresh, const auto& kept) { return kept->compareTo(fresh.get()) > 0; });
  elements_.insert(at, std::move(element));
}

// Hands ownership to the caller; an index past the end gives null and changes nothing.
std::unique_ptr<CMVZAuthorizationAttributeElement> CMVZAuthorizationAttribute::removeAt(std::size_t index) {
  if (index >= elements_.size()) return nullptr;
  std::unique_ptr<CMVZAuthorizationAttributeElement> element = std::move(elements_[index]);
  elements_.erase(elements_.begin() + static_cast<std::ptrdiff_t>(index));
  return element;
}

void CMVZAuthorizationAttribute::asString(std::string& text) const {
  text.clear();
  std::string element;
  for (const auto& each : elements_) {
    // Comparing addresses singles out the first element, so ";" stands only between elements.
    if (&each != &elements_.front()) text += ';';
    each->asString(element);
    text += element;
  }
}

// Entries for which isAuthorizedFor gives 0 on all bits count as absent. A list with such an entry
// for amy and "bob,U,2" therefore equals a list with "bob,U,2" alone. Comparing pairs in step
// works because both lists are sorted.
bool CMVZAuthorizationAttribute::operator==(const CMVZAuthorizationAttribute& other) const {
  auto held = [](const auto& element) { return element->isAuthorizedFor(vz_authorization::kAllBits) != 0; };
  auto mine = elements_.begin();
  auto theirs = other.elements_.begin();
  for (;;) {
    mine = std::find_if(mine, elements_.end(), held);
    theirs = std::find_if(theirs, other.elements_.end(), held);
    // One list has no entries left that count; they are equal only if the other has run out too.
    if (mine == elements_.end() || theirs == other.elements_.end()) {
      return mine == elements_.end() && theirs == other.elements_.end();
    }
    if (!(**mine == **theirs)) return false;
    ++mine;
    ++theirs;
  }
}

// Takes over the other list's spelling of principals that differ only in case, and does nothing
// where case counts.
void CMVZAuthorizationAttribute::resolveIDs(const CMVZAuthorizationAttribute& other) {
  if (!CMVZAuthorizationAttributeElement::namesIgnoreCase(platformType_)) return;
  std::size_t from = 0;
  for (auto& element : elements_) {
    // Both lists are in folded order, so the search resumes behind the last match and each entry
    // of other serves at most once. With "BOB,U,1;bob,G,1" here and "Bob,U,1;Bob,G,1" there, the
    // first element matches index 0, from becomes 1, and the second matches index 1. An element
    // without a match leaves from where it was.
    for (std::size_t i = from; i < other.elements_.size(); ++i) {
      const std::string& spelling = other.elements_[i]->principal();
      if (foldedCompare(element->principal(), spelling) != 0) continue;
      if (element->principal() != spelling) {
        CMTraceLine(vz_authorization::kTraceUnit,
                    "Changing id string from " + element->principal() + " to " + spelling);
        // Only the case of letters changes, so the folded order holds and no new sort is needed.
        element->setPrincipal(spelling);
      }
      from = i + 1;
      break;
    }
  }
}
