/*
 * Serves the client port to tests from a map of sessions that this object owns, while the
 * directory fake holds only plain pointers to them. A session therefore has to leave the
 * directory, and the binding of the calling thread, before it is deleted. One mutex guards the map
 * and the quiesce codes, and the thread binding itself is kept in the session fake. Requests for
 * something the test did not supply are recorded as failures, and those that must return a
 * reference throw as well.
 */
#include "tests/support/fake_client.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/text_utils.h"
#include "frontend/anchor.h"
#include "frontend/session_bindings.h"
#include "host/anchor.h"
#include "manager/user_session.h"
#include "objectmodel/config_item.h"
#include "objectmodel/object_type.h"

namespace zebtest {

namespace {

// A piece of the configuration the test did not give: the test fails, and the request
// that asked for it with it.
[[noreturn]] void notGiven(const char* what) {
  // ADD_FAILURE only records the failure and lets the code run on, so the throw is what stops a
  // caller that has no object to refer to.
  ADD_FAILURE() << "the test gave the fake client no " << what;
  throw std::logic_error(std::string("no ") + what);
}

}  // namespace

FakeClient::FakeClient(TestPorts& ports)
    : ports_(ports), directory_(ports.buildDirectory()), sessions_(ports.buildSessions()) {}

// Takes no lock, so other threads must be done with the client by now. The directory and session
// fakes are used here and must still exist.
FakeClient::~FakeClient() {
  // A session still bound to this thread goes with its item.
  sessions_.setActiveSession(nullptr);
  // The map frees the sessions after this body, so the directory drops its pointers to them first.
  for (auto& [handle, session] : byHandle_) directory_.unregisterItem(session.get());
}

// A second call for the same code replaces the version. The mutex does not cover this map, so set
// versions before other threads ask for them.
void FakeClient::setProductVersion(const std::string& productCode, const std::string& version) {
  versions_[productCode] = version;
}

std::size_t FakeClient::sessionCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return byHandle_.size();
}

// The copy is made under the lock, so a test can read it while other threads go on adding codes.
std::vector<std::uint32_t> FakeClient::quiesceCodes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return quiesceCodes_;
}

// The lock covers the look-up only. The pointer stays owned by the map and is good until the
// session is ended.
CMUserSession* FakeClient::findSession(const CMConfigHandle& handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = byHandle_.find(handle);
  return it != byHandle_.end() ? it->second.get() : nullptr;
}

unsigned FakeClient::defineNewSession(const char* userId, CMConfigHandle& handle) {
  handle = directory_.assignNewHandleId(CMObjectType(CMObjectType::kUserSession), 0);
  if (handle.isNull()) return 0;
  auto session = std::make_unique<CMUserSession>(handle, userId, CMAffinity(), 0, 0);
  // Registered as the configuration registers its sessions: found by handle as owners.
  directory_.registerItem(session.get());
  std::lock_guard<std::mutex> lock(mutex_);
  // Moving the unique_ptr does not move the session, so the pointer the directory has just stored
  // stays valid.
  byHandle_[handle] = std::move(session);
  return 0;
}

void FakeClient::endSession(const CMConfigHandle& handle) {
  // Declared outside the locked block, so the session is deleted at the end of the method, after
  // the lock is released and the clean-up below is done.
  std::unique_ptr<CMUserSession> ended;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = byHandle_.find(handle);
    if (it == byHandle_.end()) return;
    ended = std::move(it->second);
    // Finding and erasing under one lock lets just one of two concurrent calls end the session;
    // the other finds nothing and returns.
    byHandle_.erase(it);
  }
  if (sessions_.getActiveSession() == ended.get()) sessions_.setActiveSession(nullptr);
  // As the configuration ends a session: the searches its client left go first.
  ended->endClientTransactions();
  // Must run while the session is still alive, since the directory reads the handle from the item.
  directory_.unregisterItem(ended.get());
}

// Matches the bound pointer against the sessions made here, which yields the derived type without
// a cast. A bound session that is not in the map, or no binding, gives null.
CMUserSession* FakeClient::activeUserSession() {
  const CMSessionItem* bound = sessions_.getActiveSession();
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [handle, session] : byHandle_) {
    if (session.get() == bound) return session.get();
  }
  return nullptr;
}

// Returns 0 when bound and 1 for an unknown handle. In the second case the null is bound too, so
// the thread loses any session it had.
int FakeClient::bindSession(const CMConfigHandle& handle) {
  CMUserSession* session = findSession(handle);
  sessions_.setActiveSession(session);
  return session != nullptr ? 0 : 1;
}

void FakeClient::bindSession(CMSessionItem* session) { sessions_.setActiveSession(session); }

CMAffinity FakeClient::profileAffinity(const CMSessionItem&) { return profile_; }

CMAffinity FakeClient::installedAffinity() { return installed_; }

// Returns 1 with the version copied, or 0 with the buffer untouched. Null is tested first because
// no string key can be made from it.
int FakeClient::getProductVersion(const char* productCode, char* buffer, int length) {
  const auto it = productCode != nullptr ? versions_.find(productCode) : versions_.end();
  if (it == versions_.end()) return 0;
  CMCopyText(buffer, length, it->second);
  return 1;
}

CMConfigItem* FakeClient::findNamed(const char*, const CMObjectType&, const CMResourceType&) {
  ADD_FAILURE() << "the fake client finds no items by name";
  return nullptr;
}

void FakeClient::getObjects(std::vector<CMCollectable*>& found, const CMObjectType* type,
                            const CMResourceType* resourceType, const char* filter) {
  // As the configuration lists them: every root item of the directory fake gives the
  // matching items of its subtree, itself included.
  struct Walk {
    // The directory takes a plain function pointer, which a capturing lambda cannot become, so the
    // arguments travel through this struct. It lives on the stack, just for the duration of the
    // walk.
    std::vector<CMCollectable*>* found;
    const CMObjectType* type;
    const CMResourceType* resourceType;
    const char* filter;
  } walk{&found, type, resourceType, filter};
  // Type 0 selects the roots of every type; the wanted type is applied further down, by
  // getInheritedObjects.
  directory_.forEach(
      [](CMConfigItem* root, void* argument) {
        auto* w = static_cast<Walk*>(argument);
        root->getInheritedObjects(*w->found, w->type, w->resourceType, w->filter);
        // A nonzero result would end the walk at this root.
        return 0;
      },
      &walk, CMObjectType(0), nullptr, 0, 0, kLockShared, kLockWait, 0);
}

std::optional<std::vector<CMConfigItem*>> FakeClient::findManagedSystems(const char* name, const char* hostName,
                                                                        int, _LockRequestType, _WaitRequestType) {
  if (!systemFinder_) {
    ADD_FAILURE() << "the fake client finds no managed systems";
    return std::nullopt;
  }
  // Null names reach the finder as empty strings, so it cannot tell the two apart. An empty result
  // from it still differs from the nullopt above.
  return systemFinder_(name != nullptr ? name : "", hostName != nullptr ? hostName : "");
}

CMApplicationRegistry& FakeClient::applicationRegistry() {
  if (registry_ == nullptr) notGiven("application registry");
  return *registry_;
}

CMGlobalVariables& FakeClient::globalVariables() {
  if (variables_ == nullptr) notGiven("global variables");
  return *variables_;
}

CMBackgroundErrorQueue& FakeClient::backgroundErrors() {
  if (errors_ == nullptr) notGiven("background error queue");
  return *errors_;
}

unsigned FakeClient::runOnDemandUpdates(const char*, const std::function<unsigned(CMConfigItem&)>&) {
  ADD_FAILURE() << "the fake client runs no scheduled updates";
  return 0;
}

const CMImportService::Parts& FakeClient::importParts() { notGiven("import parts"); }

// The code is stored before the count is tested, so the first call sees size 1 and returns 0, and
// the second sees size 2 and returns 1.
int FakeClient::startQuiesce(const CMReturnCode& code) {
  std::lock_guard<std::mutex> lock(mutex_);
  quiesceCodes_.push_back(code.code());
  return quiesceCodes_.size() > 1 ? 1 : 0;
}

void FakeClient::finishQuiesce(const CMReturnCode& code) {
  // The copy releases the mutex before startQuiesce locks it again; holding it across both would
  // deadlock. After a start with code 5, finishing with code 7 leaves just 5 in the list.
  if (quiesceCodes().empty()) startQuiesce(code);
}

void FakeClient::dumpTraces(int selector) { ADD_FAILURE() << "the fake client keeps no trace table " << selector; }

void FakeClient::diagDump() { ADD_FAILURE() << "the fake client has no state to dump"; }

AnchoredFakes::AnchoredFakes(TestPorts& ports) : client_(ports), bindings_(std::make_unique<ZebSessionBindings>()) {
  void* storage = nullptr;
  zebhost::locateCreateAnchor(kZebAnchorName, kZebAnchorSize, &storage);
  auto* anchor = static_cast<ZebAnchor*>(storage);
  // The anchor gets plain pointers; both objects stay owned by this one.
  anchor->configuration = &client_;
  anchor->sessions = bindings_.get();
}

// A destructor's body runs before its members are destroyed, so the client and the bindings still
// exist during this call.
AnchoredFakes::~AnchoredFakes() { zeb_DeleteAnc(); }

std::string AnchoredFakes::logOn(const std::string& user, std::uint64_t connectionId) {
  CMConfigHandle handle;
  // A mismatch is recorded without leaving the method, so the caller gets a string in either case.
  EXPECT_EQ(client_.defineNewSession(user.c_str(), handle), 0u);
  if (connectionId != 0) bindings_->bind(handle, connectionId, user);
  char text[CMConfigHandle::kExternCharSize] = {};
  handle.getExternChar(text, sizeof text);
  return text;
}

}  // namespace zebtest
