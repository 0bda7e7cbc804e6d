#pragma once
// CMThreadWorkUnit: what a configuration-manager thread (foundation/config_mgr_thread.h)
// does with the database work unit it carries: it nests levels, ends them and, when the
// thread goes away with the unit still open, drops it. The unit itself, and what it
// commits into, belong to the manager (manager/config_work_unit.h), which makes the
// thread's unit on first use.

#include "foundation/return_code.h"

class CMThreadWorkUnit {
 public:
  virtual ~CMThreadWorkUnit() = default;

  // One nesting level deeper.
  virtual void enterLevel() = 0;
  // Ends one level; ok 0 fails the whole unit. Answers 1 when this was the outermost
  // level: the unit then committed into its configuration's database or backed out, and
  // `result` says how (0 committed, 6033 backed out, 6007 the commit failed). Answers 0
  // at inner levels. The back-out steps wait for runBackOutActions.
  virtual int endThreadLevel(int ok, CMReturnCode& result) = 0;
  // Runs the back-out steps kept by the last outermost end, newest first.
  virtual void runBackOutActions() = 0;
  // Drops every write and keeps the back-out steps for runBackOutActions.
  virtual void abandon() = 0;
};
