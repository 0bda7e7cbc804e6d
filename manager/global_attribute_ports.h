#pragma once
// The roles the next-handle table and the global variables ask of the rest of the
// manager, each small enough for a test double; in the configuration the store role
// keeps the root record, the quiesce control is the shutdown gate and the session role
// owns the kinds:
//
// CMRootAttributeStore: the configuration database's root record, read and written as
// one configuration-wide attribute set (next-handle counters, global variables; the
// database adds its own list of committing work units). A write replaces the whole
// record in one atomic step, so a crash leaves either the old set or the new one.
//
// CMShutdownGate: whether a shutdown has been asked for or is under way (any of the
// configuration's three shutdown flags), and the immediate end of the configuration
// when start-up cannot go on.
//
// CMConfigurationKindOwnership: a session's ownership of one kind of the configuration
// (kind 3: the global variables), which serialises the clients that change it.
//
// Implementations are safe from any thread.

#include "objectmodel/config_handle.h"

class CMAttributeSet;
class CMSessionItem;

class CMRootAttributeStore {
 public:
  virtual ~CMRootAttributeStore() = default;
  // The stored configuration-wide attributes, parsed into `set` (empty for a new database).
  virtual void readRootAttributes(CMAttributeSet& set) const = 0;
  // Replaces the stored attributes by `set` in one atomic write; 1 when written.
  virtual int writeRootAttributes(CMAttributeSet& set) = 0;
};

class CMShutdownGate {
 public:
  virtual ~CMShutdownGate() = default;
  // Non-zero once a quiesce or shutdown has been asked for or has begun.
  virtual int isShutdownRequested() const = 0;
  // Ends the configuration at once (start-up found the database beyond repair): 1 when
  // this call ended it, 0 when it was ended already.
  virtual int completeQuiesce() = 0;
};

class CMConfigurationKindOwnership {
 public:
  // The kind that guards the global variables.
  static constexpr int kGlobalVariables = 3;

  virtual ~CMConfigurationKindOwnership() = default;
  // 0 when the session now owns the kind; otherwise the ownership refusal's code.
  virtual unsigned acquireConfigurationOwnership(CMSessionItem& session, int kind) = 0;
  // Gives back one ownership acquired above.
  virtual void releaseConfigurationOwnership(CMSessionItem& session, int kind) = 0;
};
