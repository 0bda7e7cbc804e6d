/*
 * Builds, parses, translates and resolves the handle paths that name configuration items, and the
 * root-to-item lists of such paths. A path is held as text alone; methods that need its elements
 * parse it afresh, so no second form has to be kept in step. Attribute text is turned into the
 * comma form on reading and gets its "$" back on export. Items are found through the current
 * configuration's directory; when a set is asked to load and the directory finds nothing, it
 * expands items from the root side down and asks again.
 */
#include "objectmodel/config_item_signature.h"

#include <optional>
#include <string_view>

#include "objectmodel/attribute.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/handle_translate_table.h"
#include "objectmodel/item_hold.h"

namespace {

CMConfigHandle handleFromText(std::string_view element) {
  CMConfigHandle handle;
  handle.setFromExternChar(std::string(element.substr(0, 16)).c_str());
  return handle;
}

// Calls `visit` with each element between the separators; empty elements included
// only when `keepEmpty` is set.
template <typename Visit>
void forEachElement(std::string_view text, std::string_view separators, bool keepEmpty, Visit&& visit) {
  std::size_t begin = 0;
  // The bound is <=, so text ending in a separator yields a last empty element and empty text
  // yields exactly one. For "A,,B" begin takes the values 0, 2, 3 and 5: A, an empty element, B,
  // then the end, since the size is 4.
  while (begin <= text.size()) {
    std::size_t end = text.find_first_of(separators, begin);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view element = text.substr(begin, end - begin);
    if (keepEmpty || !element.empty()) visit(element);
    begin = end + 1;
  }
}

}  // namespace

bool CMConfigItemSignature::isOwnHandle(const CMConfigItem& item) {
  return !item.isModelInherited() || item.getBasedOn(0) == nullptr;
}

CMConfigItemSignature::CMConfigItemSignature(const CMConfigItem& item) {
  if (isOwnHandle(item)) {
    assign(item.getHandle().externText().c_str());
    return;
  }
  const CMConfigItem* prototype = item.getBasedOn(0);
  if (const CMConfigItem* parent = item.getParent()) {
    // The recursion climbs until an ancestor answers isOwnHandle or has no parent. With an own
    // handle P, a child expanded from prototype Q and its child from prototype R, the last one
    // gets "P,Q,R".
    assign(CMConfigItemSignature(*parent));
    push_back(kElementSeparator);
  }
  append(prototype->getHandle().externText().c_str());
}

CMConfigItemSignature::CMConfigItemSignature(const CMConfigItem& parent, const CMConfigItem& prototype)
    : CMCollectableString(CMConfigItemSignature(parent)) {
  if (!empty()) push_back(kElementSeparator);
  append(prototype.getHandle().externText().c_str());
}

CMConfigItemSignature::CMConfigItemSignature(const CMConfigHandle& handle)
    : CMCollectableString(handle.externText().c_str()) {}

CMConfigItemSignature::CMConfigItemSignature(const CMAttribute& attribute, int index) {
  std::string value;
  attribute.getValue(value, index);
  setFromAttributeValue(value.c_str());
}

CMConfigItemSignature CMConfigItemSignature::getPrototypeInheritedSignature(const CMConfigItem& parent,
                                                                            const CMConfigItem& prototype) {
  CMConfigItemSignature signature(parent);
  signature.push_back(kElementSeparator);
  signature.append(prototype.getHandle().externText().c_str());
  return signature;
}

std::vector<CMConfigHandle> CMConfigItemSignature::getHandles() const {
  std::vector<CMConfigHandle> handles;
  if (empty()) return handles;
  forEachElement(*this, ",", true, [&](std::string_view element) { handles.push_back(handleFromText(element)); });
  return handles;
}

unsigned CMConfigItemSignature::hash() const {
  std::uint32_t h = 0;
  // The arithmetic wraps at 32 bits and moves earlier elements up 8 bits per step: element hashes
  // 1, 2 and 3 give 65536 + 512 + 3 = 66051. An element with four or more after it is shifted out
  // completely, so long paths that differ just near the root can share a hash.
  for (const CMConfigHandle& handle : getHandles()) h = h * 256u + handle.hash();
  return h;
}

int CMConfigItemSignature::isPrototypeInherited() const {
  if (empty()) return 1;
  return find(kElementSeparator) != npos ? 1 : 0;
}

CMConfigHandle CMConfigItemSignature::getLastHandle() const {
  if (empty()) return CMConfigHandle();
  const std::size_t comma = rfind(kElementSeparator);
  return handleFromText(std::string_view(*this).substr(comma == npos ? 0 : comma + 1));
}

CMConfigHandle CMConfigItemSignature::getHandle(int load) const {
  const std::vector<CMConfigHandle> elements = getHandles();
  if (elements.empty()) return CMConfigHandle();
  // One element is already the item's own handle, so it is returned without asking the directory;
  // whether such an item exists is not checked.
  if (elements.size() == 1) return elements[0];
  CMConfigurationPorts* configuration = CMConfigurationPorts::current();
  if (configuration == nullptr) return CMConfigHandle();
  CMConfigItem* first = configuration->directory().find(elements[0], {.load = load != 0});
  if (first == nullptr) return CMConfigHandle();
  // Hand over hand along the path: the next item's hold is taken before this one's is
  // given up.
  std::optional<CMItemHold> hold(std::in_place, *first, kLockShared);
  CMConfigItem* current = first;
  CMConfigItemSignature running(*first);
  for (std::size_t i = 1; i < elements.size(); ++i) {
    running.push_back(kElementSeparator);
    running.append(elements[i].externText().c_str());
    CMConfigItemSet* children =
        load ? current->getChildren(1, &running) : current->getChildren(0, nullptr);
    if (children == nullptr) return CMConfigHandle();
    CMConfigItem* next = nullptr;
    for (CMConfigItem* child : *children) {
      // Elements after the first are prototype handles, not the children's own, so a child is
      // matched through its prototype.
      const CMConfigItem* prototype = child->getBasedOnPrototype(1);
      if (prototype != nullptr && prototype->getHandle() == elements[i]) {
        next = child;
        break;
      }
    }
    if (next == nullptr) return CMConfigHandle();
    // The argument is evaluated before emplace runs, so okToUse has been called on the next item
    // by the time emplace destroys the old hold; Adopt hands that lock to the new hold. Without
    // it, emplace would give up the current item before locking the next, leaving a gap in which
    // the path could change.
    hold.emplace(*next, kLockShared, CMItemHold::Adopt{next->okToUse(kLockShared, kLockWait)});
    current = next;
  }
  return current->getHandle();
}

CMConfigItem* CMConfigItemSignature::getItem(int load) const {
  CMConfigurationPorts* configuration = CMConfigurationPorts::current();
  return configuration ? configuration->directory().find(*this, {.load = load != 0}) : nullptr;
}

CMConfigItem* CMConfigItemSignature::findItemWithin(CMConfigItem& item) const {
  const std::vector<CMConfigHandle> elements = getHandles();
  if (elements.empty()) return nullptr;
  CMConfigItem* first = item.findDescedantWithHandle(elements[0]);
  if (first == nullptr) return nullptr;
  if (elements.size() == 1) return first;
  CMConfigurationPorts* configuration = CMConfigurationPorts::current();
  // The subtree is searched for the first element alone; the rest of the path leads down from
  // there, so getHandle(1) can follow it, expanding as needed.
  return configuration ? configuration->directory().find(getHandle(1)) : nullptr;
}

CMConfigItemSignature CMConfigItemSignature::translateHandles(const CMHandleTranslateTable& table) const {
  CMConfigItemSignature translated;
  for (const CMConfigHandle& handle : getHandles()) {
    if (!translated.empty()) translated.push_back(kElementSeparator);
    translated.append(table.translate(handle).externText().c_str());
  }
  return translated;
}

std::string CMConfigItemSignature::convertToAttributeValue() const {
  std::string value;
  for (const CMConfigHandle& handle : getHandles()) {
    char exported[CMConfigHandle::kExportCharSize];
    const char* end = handle.writeExport(exported);
    if (!value.empty()) value.push_back(kAttributeSeparator);
    value.append(exported, static_cast<std::size_t>(end - exported));
  }
  return value;
}

void CMConfigItemSignature::setFromAttributeValue(const char* text) {
  // Cleared before the text is read, so the text must not point into this signature's own buffer.
  // A null text leaves the signature empty.
  clear();
  if (text == nullptr) return;
  forEachElement(text, "$,", false, [&](std::string_view element) {
    CMConfigHandle handle;
    if (element.front() == '<') {
      handle.importChr(std::string(element).c_str());
    } else {
      handle = handleFromText(element);
    }
    if (!empty()) push_back(kElementSeparator);
    append(handle.externText().c_str());
  });
}

// ---- Signature sets ----

CMConfigItemSignatureSet::CMConfigItemSignatureSet(const CMConfigItem& item) {
  for (const CMConfigItem* at = &item; at != nullptr; at = at->getParent()) prepend(new CMConfigItemSignature(*at));
}

CMConfigItemSignatureSet::CMConfigItemSignatureSet(const char* text) {
  if (text == nullptr) return;
  forEachElement(text, ";", false,
                 [&](std::string_view piece) { append(new CMConfigItemSignature(std::string(piece).c_str())); });
}

CMConfigItemSignatureSet::CMConfigItemSignatureSet(const CMConfigItemSignatureSet& other) : CMCollectable(other) {
  *this = other;
}

CMConfigItemSignatureSet& CMConfigItemSignatureSet::operator=(const CMConfigItemSignatureSet& other) {
  // Without this test, self-assignment would delete the signatures it is about to copy. Each one
  // is copied because both sets delete what they hold.
  if (this == &other) return *this;
  clearAndDestroy();
  for (const CMConfigItemSignature* signature : other.signatures_) append(new CMConfigItemSignature(*signature));
  return *this;
}

CMConfigItemSignatureSet::~CMConfigItemSignatureSet() { clearAndDestroy(); }

void CMConfigItemSignatureSet::clearAndDestroy() {
  for (CMConfigItemSignature* signature : signatures_) delete signature;
  signatures_.clear();
}

int CMConfigItemSignatureSet::operator==(const CMConfigItemSignatureSet& other) const {
  if (signatures_.size() != other.signatures_.size()) return 0;
  for (std::size_t i = 0; i < signatures_.size(); ++i) {
    if (*signatures_[i] != *other.signatures_[i]) return 0;
  }
  return 1;
}

bool CMConfigItemSignatureSet::isEqual(const CMCollectable* other) const {
  if (other == nullptr || other->isA() != kClassId) return false;
  return *this == static_cast<const CMConfigItemSignatureSet&>(*other);
}

std::string CMConfigItemSignatureSet::getString() const {
  std::string text;
  for (std::size_t i = 0; i < signatures_.size(); ++i) {
    // The separator depends on the position, not on the text so far, so an empty signature still
    // leaves an empty piece. The text constructor skips such pieces.
    if (i > 0) text.push_back(kSeparator);
    text.append(*signatures_[i]);
  }
  return text;
}

void CMConfigItemSignatureSet::translateHandles(const CMHandleTranslateTable& table) {
  for (CMConfigItemSignature* signature : signatures_) *signature = signature->translateHandles(table);
}

CMConfigItem* CMConfigItemSignatureSet::getItem(int load, int index) const {
  if (signatures_.empty()) return nullptr;
  if (index < 0) index = static_cast<int>(signatures_.size()) - 1;
  if (static_cast<std::size_t>(index) >= signatures_.size()) return nullptr;
  CMConfigurationPorts* configuration = CMConfigurationPorts::current();
  if (configuration == nullptr) return nullptr;
  CMConfigItem* found = configuration->directory().find(*signatures_[index], {.load = load != 0});
  if (found == nullptr && load && index > 0) {
    // The fallback works one signature nearer the root, recursively, and expands that item so the
    // wanted child can appear. If just item 0 of a set is known and index 2 is asked for, 0 is
    // found and expanded, then 1 is looked up again and expanded, then 2 is looked up again. Index
    // 0 has nothing before it, so a miss there is final.
    if (CMConfigItem* parent = getItem(load, index - 1)) {
      parent->getChildren(1, nullptr);
      found = configuration->directory().find(*signatures_[index], {.load = load != 0});
    }
  }
  return found;
}

CMConfigItemSignature* CMConfigItemSignatureSetIterator::next() {
  if (next_ >= set_.signatures_.size()) return nullptr;
  return set_.signatures_[next_++];
}
