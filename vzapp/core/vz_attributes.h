#pragma once
// CMVZAttributes: the second base of every item class of the queue-manager application
// but its agent, the place of the rules those classes share (possible attributes by
// object type, value rules, name rules, the owning queue manager's platform and
// capability level). It has no data of its own, so it is safe from any thread.

class CMVZAttributes {
 public:
  CMVZAttributes() = default;
  CMVZAttributes(const CMVZAttributes&) = default;
  CMVZAttributes& operator=(const CMVZAttributes&) = default;
  virtual ~CMVZAttributes();
};
