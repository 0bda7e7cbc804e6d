/*
 * Runs a search on a worker thread and hands its hits to readers through a bounded queue. launch
 * starts the worker and returns once it is running; the worker adds hits with newResult, which
 * waits while the queue is full, and getStatus takes them out and makes room. The item lock guards
 * the status and the queue, while events carry the waits. The search part walks the directory or
 * the children of a start item, and its start and arguments must be set before launch, because the
 * worker reads them without the lock.
 */
#include "manager/background_transaction.h"

#include <cstdlib>
#include <cstring>

#include "foundation/config_environment.h"
#include "foundation/return_codes.h"
#include "host/trace.h"
#include "foundation/config_mgr_thread.h"
#include "objectmodel/attribute.h"
#include "objectmodel/background_port.h"
#include "objectmodel/configuration_ports.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/contraction_port.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/found_object.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/item_factory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/managed_system_item.h"
#include "objectmodel/session_item.h"
#include "objectmodel/session_port.h"

namespace {

constexpr const char* kUnit = "ZEBCCMBT";
constinit const zebhost::TraceUnit kTrace(kUnit);
constexpr const char* kSearchUnit = "ZEBCCMBF";
constexpr int kTextSize = 200;

// Takes the item lock for the life of a scope and gives it back while waiting.
class TransactionLock {
 public:
  explicit TransactionLock(const CMConfigItem& item) : item_(item) { take(); }
  ~TransactionLock() {
    if (held_) item_.doneWith(kLockExclusive);
  }
  TransactionLock(const TransactionLock&) = delete;
  TransactionLock& operator=(const TransactionLock&) = delete;

  // Waits on `event` without the lock; the caller reset the event while holding it, so
  // a post in between is not lost.
  void waitOn(CMConfigMgrEvent& event) {
    item_.doneWith(kLockExclusive);
    // Cleared before the wait, so that the destructor does not release a lock this scope no longer
    // holds if the wait is left by an exception.
    held_ = false;
    event.wait();
    take();
  }

 private:
  void take() {
    item_.okToUse(kLockExclusive, kLockWait);
    held_ = true;
  }
  const CMConfigItem& item_;
  bool held_ = false;
};

// An integer text as the attribute's numeric read takes it: "-" and digits only; the
// empty text counts as one.
bool isIntegerText(const std::string& text) {
  return text.find_first_not_of("-0123456789") == std::string::npos;
}

// Comparing the lengths first makes the bounded comparison cover both texts whole: "ab" does not
// equal "abc".
bool equalIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

// ---- CMBackgroundTransaction ----

CMBackgroundTransaction::CMBackgroundTransaction(const CMConfigHandle& handle, int maxResults)
    : CMConfigItem(CMObjectType(CMObjectType::kBackgroundSearchTransaction), handle, nullptr, nullptr, nullptr,
                   nullptr, 0),
      maxResults_(maxResults) {
  createLock("BackgroundTransaction", kLockLevel);
}

// The derived part is already gone here, so a derived class whose worker uses its own members must
// call stop in its own destructor, as the search does. The repeated stop then returns at once,
// because waitUntilComplete leaves the event signalled.
CMBackgroundTransaction::~CMBackgroundTransaction() {
  stop();
  results_.clear();
  if (CMConfigurationPorts* configuration = getConfiguration()) {
    configuration->items().remove(this);
    configuration->items().removeFromConfig(this);
  }
}

int CMBackgroundTransaction::workerEntry(void* argument, CMThread*) {
  static_cast<CMBackgroundTransaction*>(argument)->runBackgroundThread();
  return 0;
}

unsigned CMBackgroundTransaction::launch() {
  CMTraceScope trace(kTrace, "CMBackgroundTransaction::launch", kTraceLevelPublic);
  // Both events are reset before the worker exists; a later reset could wipe out the post of a
  // quick worker.
  started_.reset();
  finished_.reset();
  CMConfigurationPorts* configuration = getConfiguration();
  // Looked up on the launching thread and kept for the worker, which registers the transaction
  // with this session and reports its end to it.
  session_ = configuration != nullptr ? configuration->sessions().getActiveSession() : nullptr;
  auto* worker = new CMConfigMgrThread(nullptr, workerEntry, this, 0, 1);
  if (worker->start(nullptr) == 0) {
    delete worker;
    // Nothing will run: readers must not wait for a worker.
    TransactionLock lock(*this);
    // launched_ stays unset on this path, so stop and the destructor do not wait for an end that
    // nobody would post.
    status_ = kComplete;
    completionCode_.store(cmrc::wide(cmrc::kOutOfStorage));
    return completionCode_.load();
  }
  launched_ = true;
  // After this wait the status is at least kRunning, so a reader that follows launch never sees
  // the state before the start. The code returned next is final only if the worker has already
  // ended.
  started_.wait();
  return completionCode_.load();
}

void CMBackgroundTransaction::runBackgroundThread() {
  {
    TransactionLock lock(*this);
    status_ = kRunning;
  }
  started_.post();
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration != nullptr) configuration->background().setBackgroundOperation(kBackgroundOperation, this);
  CMSessionItem* session = session_;
  if (session != nullptr) session->associateBackgroundTransaction(*this);
  // A CMException from the work becomes the completion code, so the steps below still run and
  // release whoever waits for the end.
  const unsigned code = runRecoveryScope(
      kUnit, "CMBackgroundTransaction::runBackgroundThread",
      [&]() -> unsigned { return cmrc::wideIfBare(runInBackground()); },
      [](const CMException& caught) -> unsigned { return cmrc::wideIfBare(static_cast<unsigned>(caught)); });
  // Stored before the status turns to kComplete, so a reader that sees kComplete also finds the
  // final code.
  completionCode_.store(code);
  if (session != nullptr) session->backgroundTransactionDone(*this);
  {
    TransactionLock lock(*this);
    status_ = kComplete;
    // The end is posted on the same event as a new result, because a reader waiting on an empty
    // queue must also wake when no more results will come.
    resultQueued_.post();
  }
  // The last touch of the transaction: a waiter may delete it at once.
  finished_.post();
}

void CMBackgroundTransaction::waitUntilComplete() {
  // Without a started worker nothing posts the event, and the wait would never end.
  if (!launched_) return;
  // The event wakes one waiter: each passes the end on, so it stays signalled for the
  // next (the reader, then stop, then the destructor).
  finished_.wait();
  finished_.post();
}

CMBackgroundTransaction::_Status CMBackgroundTransaction::getStatus() const {
  TransactionLock lock(*this);
  return status_;
}

CMBackgroundTransaction::_Status CMBackgroundTransaction::getStatus(
    std::vector<std::unique_ptr<CMCollectable>>& results, int maxCount, int wait) {
  TransactionLock lock(*this);
  // The status is taken before any wait, so a call that waited for the last results can still
  // answer kRunning. kComplete can also come back while results remain: with 25 queued and 10
  // taken per call, three calls are needed. A reader is done when kComplete comes with nothing
  // added.
  const _Status status = status_;
  if (results_.empty() && wait != 0) {
    // Tested again after each wake, since another reader may have emptied the queue first.
    while (status_ != kComplete && results_.empty()) {
      resultQueued_.reset();
      lock.waitOn(resultQueued_);
    }
  }
  // maxCount bounds the size of the caller's vector, not the number added: a vector that already
  // holds 3 gets at most 2 more when maxCount is 5. Zero or less takes everything.
  while (!results_.empty() && (maxCount <= 0 || static_cast<int>(results.size()) < maxCount)) {
    results.push_back(std::move(results_.front()));
    results_.pop_front();
  }
  // With a limit of 5 and 5 queued, taking 2 leaves 3 and lets the worker go on; taking none
  // leaves the queue full and posts nothing.
  if (maxResults_ == 0 || static_cast<int>(results_.size()) < maxResults_) room_.post();
  return status;
}

// On 1 the queue owns the result; on 0, which means a stop was requested, it stays with the
// caller, who must delete it.
int CMBackgroundTransaction::newResult(CMCollectable* result) {
  TransactionLock lock(*this);
  while (maxResults_ != 0 && static_cast<int>(results_.size()) >= maxResults_) {
    if (isStopRequested()) return 0;
    room_.reset();
    lock.waitOn(room_);
  }
  if (isStopRequested()) return 0;
  results_.emplace_back(result);
  resultQueued_.post();
  return 1;
}

// Returns only when the worker has ended, so the worker itself must not call it: it would wait for
// its own end. Results already queued stay readable.
void CMBackgroundTransaction::stop() {
  stopRequested_.store(1);
  room_.post();
  waitUntilComplete();
}

// ---- CMBackgroundSearchTransaction ----

CMBackgroundSearchTransaction::CMBackgroundSearchTransaction(const CMConfigHandle& handle)
    : CMBackgroundTransaction(handle, kMaxResults), nameMask_("", CMStringMask::kIgnoreCase) {}

CMBackgroundSearchTransaction::~CMBackgroundSearchTransaction() {
  // The walk reads the criteria: it must end before they go.
  stop();
}

// A null start searches the directory, and only then does the tree matter. With a start item the
// search begins at its children; the item itself is not tested.
void CMBackgroundSearchTransaction::setSearchStart(const CMConfigHandle& start, _Tree tree, int lowerLevels) {
  start_ = start;
  tree_ = tree;
  lowerLevels_ = lowerLevels;
  if (kTrace.on(zebhost::kTraceDetail)) {
    char text[17];
    zebhost::tracePrintf(kUnit, "Search start parameters are %s %i %i", start.getExternChar(text, sizeof text),
                         static_cast<int>(tree), lowerLevels);
  }
}

// Apart from the name, a null argument leaves its filter as it was, so a second call does not
// clear what an earlier one set.
void CMBackgroundSearchTransaction::setSearchArguments(const char* name, const CMObjectType* type,
                                                       const CMResourceType* resourceType,
                                                       const CMTime* changedAfter, const CMTime* changedBefore,
                                                       const char* userId, const CMAttributeSet* criteria) {
  if (name == nullptr) {
    nameMask_ = "*";
  } else if (CMStringMask::containsGenericMaskChars(name)) {
    nameMask_ = name;
  } else {
    // A plain name is searched as a part of the item's name: "DISK" becomes "*DISK*" and finds
    // "MYDISK01". A name with mask characters is used as given and not widened.
    nameMask_ = (std::string("*") + name + "*").c_str();
  }
  givenName_ = name != nullptr ? name : "";
  if (type != nullptr) objectType_ = *type;
  if (resourceType != nullptr) resourceType_ = resourceType->getType();
  if (changedAfter != nullptr) changedAfter_ = *changedAfter;
  if (changedBefore != nullptr) changedBefore_ = *changedBefore;
  if (userId != nullptr && userId[0] != '\0') userId_ = userId;
  if (criteria != nullptr) {
    criteria_ = *criteria;
    operator_ = kEqual;
    const CMAttributeKey key(cmattr::kSearchOperator, 0);
    if (const CMAttribute* op = criteria_.findAttrKey(key); op != nullptr && op->getCount() > 0) {
      int ok = 0;
      operator_ = static_cast<int>(op->getValue(ok, 0));
    }
    // The operator travels among the criteria but is not one of them. Left in the set, it would be
    // looked up in each item, and an item without it would fail. A set that held only the operator
    // becomes empty and filters nothing.
    criteria_.removeAndDestroy(key);
  }
  if (kTrace.on(zebhost::kTraceDetail)) {
    zebhost::tracePrintf(kUnit, "Search parameters are: Name=%s ObjectType=%i ResourceType=%i UserId=%s",
                         givenName_.c_str(), objectType_.getType(), resourceType_, userId_.c_str());
  }
}

int CMBackgroundSearchTransaction::matchCallback(CMConfigItem* item, void* context) {
  return static_cast<CMBackgroundSearchTransaction*>(context)->testForMatch(item);
}

unsigned CMBackgroundSearchTransaction::runInBackground() {
  CMConfigurationPorts* configuration = getConfiguration();
  if (configuration == nullptr) return 0;
  configuration->background().startRequest(this);
  // The inner scope turns a CMException into a code, so that the request started above is still
  // ended below.
  const unsigned code = runRecoveryScope(
      kUnit, "CMBackgroundSearchTransaction::runInBackground",
      [&]() -> unsigned {
        if (start_.isNull()) {
          configuration->directory().forEach(matchCallback, this, CMObjectType(0), nullptr, 0, 0, kLockShared,
                                             kLockWait, tree_ == kPrototypeTree ? 2 : 1);
          return 0;
        }
        CMConfigItem* startItem = configuration->directory().find(start_);
        if (startItem == nullptr) return cmrc::wide(cmrc::kItemNotFound);
        walkChildren(*startItem);
        return 0;
      },
      [](const CMException& caught) -> unsigned { return cmrc::wideIfBare(static_cast<unsigned>(caught)); });
  configuration->background().endRequest(this);
  // testForMatch reports a failed preparation through the completion code, not through the walk's
  // result. The caller stores what is returned here as the final code, so a plain 0 would wipe
  // that failure out.
  return code != 0 ? code : getCompletionCode();
}

// Calls testForMatch for each child, which may call this method again, so the recursion goes as
// deep as the tree that is searched.
void CMBackgroundSearchTransaction::walkChildren(CMConfigItem& item) {
  if (CMConfigItemSet* children = item.getChildren(1, nullptr)) {
    children->forEach(matchCallback, this, CMObjectType(0), nullptr, 0, 0, kLockShared, kLockWait);
  }
}

int CMBackgroundSearchTransaction::testForMatch(CMConfigItem* item) {
  if (isStopRequested()) return 1;
  if (item == nullptr) return 0;
  if (kTrace.on(zebhost::kTraceDetail)) {
    char text[17];
    zebhost::tracePrintf(kUnit, "Object to be tested by testForMatch has handle %s",
                         item->getHandle().getExternChar(text, sizeof text));
  }
  // An item that could not be prepared is left without doneWithSearch; its code is kept for the
  // end of the search.
  if (const unsigned prepared = item->prepareForSearch(); prepared != 0) {
    setCompletionCode(cmrc::wideIfBare(prepared));
    return 1;
  }
  try {
    CMRecoveryFrame frame(kSearchUnit, "CMBackgroundSearchTransaction::testForMatch");
    if (isHit(*item)) {
      auto* found = new CMFoundObject(*item);
      // Refused only after a stop request; the found object then still belongs to this method.
      if (newResult(found) == 0) delete found;
      if (kTrace.on(zebhost::kTraceDetail)) {
        char text[17];
        zebhost::tracePrintf(kUnit, "Object with handle %s has passed search criteria",
                             item->getHandle().getExternChar(text, sizeof text));
      }
    }
    // A branch is entered only if the wanted type can exist within this item, or if no type was
    // given. The item's own hit is queued before those of its children.
    if (lowerLevels_ != 0 &&
        (objectType_.getType() == 0 || item->canExistWithin(objectType_, nullptr, 1) != 0)) {
      walkChildren(*item);
    }
  } catch (...) {
    // Pairs with prepareForSearch when the test or the walk below throws; the exception then goes
    // on to the recovery scopes.
    item->doneWithSearch();
    throw;
  }
  // Comes after the children's walk, so the item stays prepared for as long as the recursion works
  // below it.
  if (item->doneWithSearch() != 0) {
    if (CMConfigurationPorts* configuration = getConfiguration()) configuration->contraction().requestContraction(item);
  }
  return 0;
}

bool CMBackgroundSearchTransaction::isHit(CMConfigItem& item) {
  char text[kTextSize + 1];
  item.getName(text, sizeof text);
  if (!(nameMask_ == text)) return false;
  if (objectType_.getType() != 0 && objectType_.getType() != item.getType().getType()) return false;
  if (resourceType_ != 0 && resourceType_ != item.getResourceType().getType()) return false;
  // The bounds 0 and 0xFFFFFFFF together mean no limit, and the item's time is then not read. Both
  // ends are included: with 1000 and 2000, an item changed at 2000 matches and one at 2001 does
  // not. The unsigned comparison keeps 0xFFFFFFFF the highest value.
  if (changedAfter_.seconds() != 0 || changedBefore_.seconds() != 0xFFFFFFFFu) {
    const std::uint32_t changed = static_cast<std::uint32_t>(item.getTimeLastModified().seconds());
    if (changed < static_cast<std::uint32_t>(changedAfter_.seconds()) ||
        changed > static_cast<std::uint32_t>(changedBefore_.seconds())) {
      return false;
    }
  }
  if (!userId_.empty()) {
    // Reuses the name's buffer, which is no longer needed. The user must match exactly, including
    // case.
    item.getLastModifyingUser(text, sizeof text);
    if (userId_ != text) return false;
  }
  return criteria_.isEmpty() || meetsCriteria(item);
}

// One operator applies to all criteria, and each must be met.
bool CMBackgroundSearchTransaction::meetsCriteria(const CMConfigItem& item) const {
  CMAttributeSet attributes;
  item.getResolvedAttributesOrDefaults(attributes);
  CMAttributeSetIterator walk(const_cast<CMAttributeSet&>(criteria_), kLockShared);
  while (const CMAttribute* criterion = walk.getNext()) {
    const CMAttribute* own = attributes.findAttrKey(criterion->getFullAttrKey());
    // An item without the attribute fails under every operator, kNotEqual included.
    if (own == nullptr) return false;
    std::string wanted;
    std::string value;
    criterion->getValue(wanted, 0);
    own->getValue(value, 0);
    bool met = false;
    switch (operator_) {
      case kEqual:
      case kNotEqual: {
        // Unlike the name, a criterion without mask characters must equal the whole value: "DISK"
        // does not match "MYDISK".
        const bool equal = CMStringMask::containsGenericMaskChars(wanted.c_str())
                               ? CMStringMask(wanted.c_str(), CMStringMask::kIgnoreCase) == value.c_str()
                               : equalIgnoringCase(wanted, value);
        met = operator_ == kEqual ? equal : !equal;
        break;
      }
      case kGreater:
      case kGreaterOrEqual:
      case kLess:
      case kLessOrEqual: {
        // A text that is not a number on either side fails the item. An empty text passes and is
        // read as 0, so an empty value is less than "5".
        if (!isIntegerText(wanted) || !isIntegerText(value)) return false;
        // Ordered by their numbers: as text "10" would sort below "9".
        const long long mine = std::strtoll(value.c_str(), nullptr, 10);
        const long long theirs = std::strtoll(wanted.c_str(), nullptr, 10);
        met = operator_ == kGreater          ? mine > theirs
              : operator_ == kGreaterOrEqual ? mine >= theirs
              : operator_ == kLess           ? mine < theirs
                                             : mine <= theirs;
        break;
      }
      // An operator outside the known ones matches no item.
      default:
        return false;
    }
    if (!met) return false;
  }
  return true;
}
