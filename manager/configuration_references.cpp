// The configuration's handle references: aliases, the handles remembered for
// prototype-inherited signatures, contraction and the storage clean-up, run by a
// CMHandleReferences over the configuration's registry, request tracker and locks.

#include <mutex>

#include "manager/configuration.h"
#include "manager/handle_references.h"

// The configuration as the handle references use it.
class CMConfiguration::ReferenceParts : public CMReferenceHost {
 public:
  explicit ReferenceParts(CMConfiguration& configuration) : c_(configuration), references_(*this) {}

  CMHandleReferences& references() { return references_; }

  CMLock& registryLock() override { return c_.configLock(kHandleRegistryLock); }
  ConfigReference* lookupReference(const CMConfigHandle& handle) const override { return c_.registry_.find(handle); }
  bool insertReference(ConfigReference* entry) override { return c_.registry_.insert(entry); }
  void referenceChanged(ConfigReference& entry) override { c_.registry_.refresh(entry); }
  void forEachReference(const std::function<bool(ConfigReference&)>& visit) override { c_.registry_.forEach(visit); }
  CMLock& signatureLock() override { return c_.configLock(kInheritedSignatureLock); }
  CMLock& cleanupLock() override { return c_.storageCleanUpLock_; }
  CMDirectoryPort& directory() override { return c_.directory_; }
  CMMutex& requestMutex() override { return c_.tracker_.requestMutex(); }
  int activeRequestCount() const override { return static_cast<int>(c_.tracker_.activeRequestCount()); }
  bool callersOnlyRequest(const void*& token) const override {
    return c_.tracker_.soleRequestOfCallingThread(token) != 0;
  }
  void endRequest(const void* token) override { c_.background_.endRequest(token); }
  void startRequest(const void* token) override { c_.background_.startRequest(token); }
  void keepRemovedItem(CMConfigItem* item) override { c_.items_.keepRemovedItem(item); }
  void deleteRemovedItems() override { c_.items_.deleteRemovedItems(); }
  // The background loop's clock: the clean-up is background work.
  CMTime currentTime() const override { return c_.loopClock_ ? c_.loopClock_() : CMTime(); }
  int startBackgroundThread(CMThread::EntryPoint function, void* argument, int argumentLength) override {
    return c_.background_.startBackgroundThread(function, argument, argumentLength);
  }

 private:
  CMConfiguration& c_;
  CMHandleReferences references_;
};

std::shared_ptr<CMConfiguration::ReferenceParts> CMConfiguration::makeReferenceParts(CMConfiguration& configuration) {
  return std::make_shared<ReferenceParts>(configuration);
}

CMHandleReferences& CMConfiguration::references() const { return referenceParts_->references(); }

int CMConfiguration::testContraction(int force) {
  return references().testContraction(force);
}

void CMConfiguration::freeStorageDuringQuiesce() {
  references().freeStorageDuringQuiesce();
}

int CMConfiguration::isMemoryShortage() const {
  return references().isMemoryShortage();
}

void CMConfiguration::setMemoryShortage(int on) {
  references().setMemoryShortage(on);
}
