#pragma once
// CMHandleCounterSource: what the database asks of the allocator of item handles when it
// stores the root record: the permanent next-handle counters as they stand (attribute 9
// of the global attributes). The database takes them under its own lock at the moment
// it writes the root record, so counters reach the record in the order they were taken
// and a save never stores older counters than one before it; a save that could not be
// written gives the take back. Implementations are safe to call from any thread and
// never wait for the database.

#include <memory>

class CMAttribute;

class CMHandleCounterSource {
 public:
  virtual ~CMHandleCounterSource() = default;
  // Attribute 9 with the current permanent counters; the counters count as stored.
  virtual std::unique_ptr<CMAttribute> takeCounters() = 0;
  // The write that carried the last take failed: the counters count as changed again.
  virtual void giveBackCounters() = 0;
};
