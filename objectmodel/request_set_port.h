#pragma once
// CMRequestSetPort: what the object model does with the request sets of agents/
// (agents/rc_update_set.h), which it holds by pointer only: queue a resource update in an
// update set, hand an update set to CMActualPort::executeUpdate as the request set it is,
// and drop a set it made for one change, sent or not. The configuration
// hands out the implementation of agents/ with its actual port (CMActualPort::requestSets).
// Implementations keep no state and are safe from any thread; a set itself belongs to
// the one request that made it.
//
// CMOwnedUpdateSet: an update set the caller made and owns, dropped through the port.

#include <memory>

class CMRCRequestSet;
class CMRCResourceUpdate;
class CMRCUpdateSet;

class CMRequestSetPort {
 public:
  // The update types of a resource update (CMActualPort::createResourceUpdate).
  enum UpdateType : int { kCreate = 0, kDelete = 1, kUpdate = 2 };

  virtual ~CMRequestSetPort() = default;

  // Queues the request in the set, which then owns it; a null request is left out.
  virtual void insert(CMRCUpdateSet& set, CMRCResourceUpdate* request) const = 0;
  // The update set as a request set (what executeUpdate sends); null for null.
  virtual CMRCRequestSet* asRequestSet(CMRCUpdateSet* set) const = 0;
  // Deletes a set the caller owns, with the requests it holds; null is ignored.
  virtual void discard(CMRCUpdateSet* set) const = 0;
};

class CMUpdateSetDiscard {
 public:
  CMUpdateSetDiscard() = default;
  explicit CMUpdateSetDiscard(const CMRequestSetPort& port) : port_(&port) {}
  void operator()(CMRCUpdateSet* set) const {
    if (port_ != nullptr) port_->discard(set);
  }

 private:
  const CMRequestSetPort* port_ = nullptr;
};

using CMOwnedUpdateSet = std::unique_ptr<CMRCUpdateSet, CMUpdateSetDiscard>;
