#pragma once
// ScriptedUpdate: a scheduled update for tests, with a name, its targets and the
// ancestors of its targets given as items, and its enabled, lock and latest-time
// attributes set directly. A test object, one thread at a time.

#include <initializer_list>
#include <string>

#include "agents/scheduled_update.h"
#include "objectmodel/attribute.h"
#include "objectmodel/framework_attributes.h"

namespace zebtest {

class ScriptedUpdate : public CMScheduledUpdate {
 public:
  ScriptedUpdate(unsigned long id, const char* name)
      : CMScheduledUpdate(CMConfigHandle::createPermanentHandle(CMObjectType::kScheduledUpdate, id), nullptr,
                          nullptr),
        name_(name) {}

  void getName(char* buffer, int size) const override {
    if (buffer == nullptr || size <= 0) return;
    const std::string cut = name_.substr(0, static_cast<std::size_t>(size - 1));
    cut.copy(buffer, cut.size());
    buffer[cut.size()] = '\0';
  }

  // Replaces the attribute with the given values.
  void put(short number, std::initializer_list<std::string> values) {
    CMAttribute attribute(number, 0);
    for (const std::string& v : values) attribute.setValue(v.c_str());
    CMAttributeSetHold hold(getAttributeSet(), kLockExclusive);
    getAttributeSet().removeAndDestroy(CMAttributeKey(number, 0));
    getAttributeSet().insert(new CMAttribute(attribute));
  }
  static std::string signatureOf(const CMConfigItem& item) {
    char text[CMConfigHandle::kExportCharSize];
    item.getHandle().exportChr(text, sizeof text);
    return text;
  }
  void targets(std::initializer_list<const CMConfigItem*> items) { list(cmattr::kScheduleTargets, items); }
  void ancestors(std::initializer_list<const CMConfigItem*> items) { list(cmattr::kScheduleTargetAncestors, items); }
  // Enabled, locking its targets, no latest time.
  void locking() {
    put(cmattr::kScheduleEnabled, {"1"});
    put(cmattr::kScheduleLocksTargets, {"1"});
  }

 private:
  void list(short number, std::initializer_list<const CMConfigItem*> items) {
    CMAttribute attribute(number, 0);
    for (const CMConfigItem* item : items) attribute.setValue(signatureOf(*item).c_str());
    CMAttributeSetHold hold(getAttributeSet(), kLockExclusive);
    getAttributeSet().removeAndDestroy(CMAttributeKey(number, 0));
    getAttributeSet().insert(new CMAttribute(attribute));
  }

  std::string name_;
};

}  // namespace zebtest
