/*
 * Connects a background error queue to a test's role fakes: the queue asks this object, which
 * forwards to the referenced fakes.
 */
#include "tests/support/client_error_queue.h"

namespace zebtest {

ClientErrorQueue::ClientErrorQueue(TestPorts& ports)
    : runtime_(ports.buildApplications()),
      sessions_(ports.buildSessions()),
      queue_(*this, CMBackgroundErrorSet::kDefaultMaxEntries) {}

int ClientErrorQueue::isQuiescing() const { return runtime_.isQuiescing(); }

CMSessionItem* ClientErrorQueue::getActiveSession() const { return sessions_.getActiveSession(); }

}  // namespace zebtest
