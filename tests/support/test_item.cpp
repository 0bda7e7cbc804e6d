/*
 * Puts a thin layer of overrides over the real CMConfigItem, so tree and naming logic runs
 * unchanged while a test steers the answers around it. The constructor hands the base class the
 * name as attribute text, and name() reads it back through getName. Overrides answer from public
 * fields, and several count or log the call first.
 */
#include "tests/support/test_item.h"

#include <memory>

#include "objectmodel/config_item_set.h"
#include "objectmodel/configuration_ports.h"

namespace zebtest {

TestItem::TestItem(CMObjectType type, const CMConfigHandle& handle, CMConfigItem* parent, const std::string& name,
                   const CMConfigItem* basedOn, int modelInherited, int lockLevel)
    : CMConfigItem(type, handle, parent, basedOn, nameText(name).c_str(), nullptr, modelInherited) {
  if (lockLevel > 0) createLock("TestItem", lockLevel);
}

// The name becomes the value of attribute 5, the name key: "PUMP" gives "<5;0;1;PUMP;>".
std::string TestItem::nameText(const std::string& name) {
  if (name.empty()) return std::string();
  return "<5;0;1;" + name + ";>";
}

void TestItem::markResolved(int globalParmVersion) {
  if (basedOn_ != nullptr) seldomMade().basedOnVersionAtResolve = basedOn_->getVersion();
  seldomMade().symbolVersionAtResolve = globalParmVersion;
}

std::string TestItem::name() const {
  char buffer[200];
  getName(buffer, sizeof buffer);
  return buffer;
}

// Every request counts, even one answered 0. On 0 the caller's attribute is left untouched.
int TestItem::getResolvedAttribute(CMAttribute& attribute, const CMAttributeKey& key) const {
  ++resolveCount;
  if (key.getAttrApplType() != 0) return 0;
  auto it = resolved.find(key.getApplAttrKey());
  if (it == resolved.end()) return 0;
  attribute = CMAttribute(key);
  attribute.setValue(it->second.c_str());
  return 1;
}

// An existing child set is kept, so children a test added survive a repeated expansion.
void TestItem::expandChildren(CMCollection*, const CMConfigItemSignature*) {
  if (!children_) children_ = std::make_unique<CMConfigItemSet>();
  childrenExpanded_ = 1;
  childrenEverExpanded_ = 1;
  childrenStale_ = 0;
}

CMConfigItemSet* TestItem::getChildren(int expand, const CMConfigItemSignature* signature) {
  ++getChildrenCalls;
  return CMConfigItem::getChildren(expand, signature);
}

void TestItem::record(const char* operation) {
  if (log != nullptr) log->push_back(name() + ":" + operation);
}

unsigned TestItem::update(CMDefErrorSet&, int, const CMConfigItem*, CMRCUpdateSet*, RCMStatus*, const unsigned*) {
  record("update");
  return updateAnswer;
}

void TestItem::validate(CMDefErrorSet&, const CMAttributeSet*, CMDefError::_Severity) { record("validate"); }

unsigned TestItem::setAttribute(const CMAttribute& attribute, int, int, CMSubstitutionText*) {
  {
    // Removing first leaves one attribute per key. The exclusive hold ends with this block, before
    // record asks for the item's name.
    CMAttributeSetHold hold(attributes_, kLockExclusive);
    attributes_.removeAndDestroy(attribute.getAttrKey());
    attributes_.insert(new CMAttribute(attribute));
  }
  // A changed name attribute makes the saved name stale.
  forgetSavedName();
  record("setAttribute");
  return 0;
}

int TestItem::updateDataBase(int) {
  ++updateDataBaseCalls;
  return updateDataBaseAnswer;
}

}  // namespace zebtest
