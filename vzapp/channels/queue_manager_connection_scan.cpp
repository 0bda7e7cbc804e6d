// The queue manager's connections for the topology: each of its sender and server
// channels whose partner the channel's search finds joins it to the partner's queue
// manager. Defined beside the channels because the partner search is theirs.

#include "foundation/lock_types.h"
#include "objectmodel/connection_set.h"
#include "objectmodel/object_type.h"
#include "vzapp/channels/vz_channel.h"
#include "vzapp/core/vz_types.h"
#include "vzapp/objects/queue_manager.h"
#include "vzapp/objects/vz_connection.h"

namespace queue_manager_connection_scan {

// What the walk over the queue manager's channels fills.
struct Scan {
  CMConfigItem* system;
  CMConnectionSet* connections;
  CMConfigItem* scope;
};

int addChannelPair(CMConfigItem* item, void* context) {
  auto* scan = static_cast<Scan*>(context);
  const auto* channel = dynamic_cast<const CMVZChannel*>(item);
  if (channel == nullptr || scan == nullptr) return 0;
  CMConfigItem* partner = channel->findConnectedChannel(scan->scope);
  if (partner == nullptr) return 0;
  CMConfigItem* other = partner->getManagedSystem();
  if (other == nullptr) return 0;
  if (scan->scope != nullptr && other != scan->scope && !other->isDescendedFrom(scan->scope))
    return 0;
  auto* connection =
      dynamic_cast<CMVZConnection*>(scan->connections->findConnection(scan->system, other));
  if (connection == nullptr) {
    // A connection of another kind between the two is not this application's to count.
    if (scan->connections->findConnection(scan->system, other) != nullptr) return 0;
    connection = static_cast<CMVZConnection*>(
        scan->connections->insert(new CMVZConnection(scan->system, other)));
  }
  connection->defineNewChannels(channel, partner);
  return 0;
}

}  // namespace queue_manager_connection_scan

void CMQueueManager::getConnections(CMConnectionSet& connections, CMConfigItem* scope) {
  namespace local = queue_manager_connection_scan;
  const short application = static_cast<short>(getApplicationId());
  const CMResourceType senders[] = {CMResourceType(application, cmvz::kSenderChannel),
                                    CMResourceType(application, cmvz::kServerChannel)};
  local::Scan scan{this, &connections, scope};
  (void)forEach(&local::addChannelPair, &scan, CMObjectType(CMObjectType::kResource), senders, 2, 1,
                kLockShared, kLockWait);
}
