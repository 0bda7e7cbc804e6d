// The configuration's handle references: aliases, the handles remembered for
// prototype-inherited signatures, contraction and the storage clean-up, run by a
// CMHandleReferences over the configuration's registry, request tracker and locks,
// and what the request tracker asks of them.

#include <mutex>

#include "manager/configuration.h"
#include "manager/handle_references.h"

bool CMConfiguration::callersOnlyRequest(const void*& token) const {
  return tracker_.soleRequestOfCallingThread(token) != 0;
}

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
