// CMVZApplication::createNewItem, the one place that makes the application's items. It
// knows every item class, so it lives in the folder that sees them all (core <- objects
// <- channels).

#include "objectmodel/attribute_key.h"
#include "objectmodel/object_type.h"
#include "vzapp/channels/cluster_items.h"
#include "vzapp/channels/vz_channel.h"
#include "vzapp/channels/vz_channel_kinds.h"
#include "vzapp/channels/vz_channel_model.h"
#include "vzapp/core/vz_application.h"
#include "vzapp/core/vz_config_agent.h"
#include "vzapp/core/vz_types.h"
#include "vzapp/objects/queue_manager.h"
#include "vzapp/objects/vz_queue.h"
#include "vzapp/objects/vz_resource.h"
#include "vzapp/objects/vz_resource_model.h"

namespace item_factory {

// The specific queue types are tested as a range, so every number from kLocalQueue to kModelQueue
// counts as a queue. The generic kQueue is tested apart from it.
bool isQueueNumber(int number) {
  return number == cmvz::kQueue || (number >= cmvz::kLocalQueue && number <= cmvz::kModelQueue);
}

// Channel types are listed one by one. A type left out here is passed on to makeOther, which has
// no channel case and returns null, so a new channel type needs an entry here, in defaultKind and
// in makeChannel.
bool isChannelNumber(int number) {
  switch (number) {
    case cmvz::kChannel: case cmvz::kSenderChannel: case cmvz::kServerChannel: case cmvz::kReceiverChannel:
    case cmvz::kRequesterChannel: case cmvz::kServerConnectionChannel: case cmvz::kClusterSenderChannel:
    case cmvz::kClusterReceiverChannel: case cmvz::kClientConnectionChannel:
      return true;
    default:
      return false;
  }
}

// The kind a specific resource type stands for when its text names none; 0 for the
// generic types and all others.
int defaultKind(int number) {
  switch (number) {
    case cmvz::kLocalQueue: return cmvz::kLocalKind;
    case cmvz::kRemoteQueue: return cmvz::kRemoteKind;
    case cmvz::kAliasQueue: return cmvz::kAliasKind;
    case cmvz::kModelQueue: return cmvz::kModelKind;
    case cmvz::kSenderChannel: return cmvz::kSenderKind;
    case cmvz::kServerChannel: return cmvz::kServerKind;
    case cmvz::kReceiverChannel: return cmvz::kReceiverKind;
    case cmvz::kRequesterChannel: return cmvz::kRequesterKind;
    case cmvz::kServerConnectionChannel: return cmvz::kServerConnectionKind;
    case cmvz::kClusterSenderChannel: return cmvz::kClusterSenderKind;
    case cmvz::kClusterReceiverChannel: return cmvz::kClusterReceiverKind;
    case cmvz::kClientConnectionChannel: return cmvz::kClientConnectionKind;
    // With 0 the makers below take their default branch and build the generic queue or channel
    // class.
    default: return 0;
  }
}

// The kind in the attribute text wins over the resource type's own.
int kindOf(const char* attributeText, short attribute, int number, int applicationId) {
  // A text that names a kind decides alone. Type kLocalQueue with a text naming kAliasKind gives
  // an alias queue; the same type with no kind in the text reads as 0 and falls back to
  // kLocalKind. For the generic kQueue the fallback is 0 as well, which leads to the generic
  // class.
  const long read = CMVZApplication::getSpecificResourceType(
      attributeText, CMAttributeKey(attribute, static_cast<short>(applicationId)));
  return read != 0 ? static_cast<int>(read) : defaultKind(number);
}

// The class of each resource and prototype family, by kind or number.
template <class Queue, class Local, class Model, class Alias, class Remote, class Args>
CMConfigItem* makeQueue(int kind, const Args& args) {
  // The class arguments are matched by position: generic, local, model, alias, remote. Swapping
  // two of them in a caller would still compile and build the wrong class for a kind.
  switch (kind) {
    case cmvz::kLocalKind: return new Local(args);
    case cmvz::kModelKind: return new Model(args);
    case cmvz::kAliasKind: return new Alias(args);
    case cmvz::kRemoteKind: return new Remote(args);
    default: return new Queue(args);
  }
}

template <class Channel, class Sdr, class Svr, class Rcvr, class Rqstr, class ClntConn, class SvrConn, class ClusRcvr,
          class ClusSdr, class Args>
CMConfigItem* makeChannel(int kind, const Args& args) {
  // The class arguments follow their own order, with the client connection before the server
  // connection and the cluster receiver before the cluster sender. Both callers have to keep to
  // it, because the compiler cannot notice a swap.
  switch (kind) {
    case cmvz::kSenderKind: return new Sdr(args);
    case cmvz::kServerKind: return new Svr(args);
    case cmvz::kReceiverKind: return new Rcvr(args);
    case cmvz::kRequesterKind: return new Rqstr(args);
    case cmvz::kClientConnectionKind: return new ClntConn(args);
    case cmvz::kServerConnectionKind: return new SvrConn(args);
    case cmvz::kClusterReceiverKind: return new ClusRcvr(args);
    case cmvz::kClusterSenderKind: return new ClusSdr(args);
    default: return new Channel(args);
  }
}

template <class Process, class NameList, class StorageClass, class AuthInfo, class CFStruct, class Listener,
          class Service, class Args>
CMConfigItem* makeOther(int number, const Args& args) {
  // These families have no kinds, so the resource number alone selects the class and the attribute
  // text is not consulted for it.
  switch (number) {
    case cmvz::kProcess: return new Process(args);
    case cmvz::kNamelist: return new NameList(args);
    case cmvz::kStorageClass: return new StorageClass(args);
    case cmvz::kAuthInfo: return new AuthInfo(args);
    case cmvz::kCFStruct: return new CFStruct(args);
    case cmvz::kListener: return new Listener(args);
    case cmvz::kService: return new Service(args);
    default: return nullptr;  // the cluster items are virtual objects, not resources
  }
}

// Queues and channels are sorted out first because their class depends on a kind, which is read
// from a different attribute for each of the two. What remains is chosen by number, and an unknown
// number yields null.
CMConfigItem* makeResource(int number, const char* attributeText, const CMVZResourceArgs& args) {
  if (isQueueNumber(number)) {
    return makeQueue<CMVZQueue, CMVZLocalQueue, CMVZModelQueue, CMVZAliasQueue, CMVZRemoteQueue>(
        kindOf(attributeText, cmvz::kTypeAttribute, number, args.applicationId), args);
  }
  if (isChannelNumber(number)) {
    return makeChannel<CMVZChannel, CMVZSdrChannel, CMVZSvrChannel, CMVZRcvrChannel, CMVZRqstrChannel,
                       CMVZClntConnChannel, CMVZSvrConnChannel, CMVZClusRcvrChannel, CMVZClusSdrChannel>(
        kindOf(attributeText, cmvz::kChannelTypeAttribute, number, args.applicationId), args);
  }
  return makeOther<CMVZProcess, CMVZNameList, CMVZStorageClass, CMVZAuthInfo, CMVZCFStruct, CMVZListener,
                   CMVZService>(number, args);
}

// Mirrors makeResource with the prototype classes. The class lists of the two have to stay
// parallel, so that an item and its prototype are picked by the same rules.
CMConfigItem* makePrototype(int number, const char* attributeText, const CMVZModelArgs& args) {
  if (isQueueNumber(number)) {
    return makeQueue<CMVZQueueModel, CMVZModelQLocal, CMVZModelQModel, CMVZModelQAlias, CMVZModelQRemote>(
        kindOf(attributeText, cmvz::kTypeAttribute, number, args.applicationId), args);
  }
  if (isChannelNumber(number)) {
    return makeChannel<CMVZChannelModel, CMVZSdrChannelModel, CMVZSvrChannelModel, CMVZRcvrChannelModel,
                       CMVZRqstrChannelModel, CMVZClntConnChannelModel, CMVZSrvConnChannelModel,
                       CMVZClusRcvrChannelModel, CMVZClusSdrChannelModel>(
        kindOf(attributeText, cmvz::kChannelTypeAttribute, number, args.applicationId), args);
  }
  return makeOther<CMVZProcessModel, CMVZNameListModel, CMVZStorageClassModel, CMVZAuthInfoModel, CMVZCFStructModel,
                   CMVZListenerModel, CMVZServiceModel>(number, args);
}

}  // namespace item_factory

// `actual` (the framework's flag to keep a null handle) says nothing about the item's
// class: every item the factory makes is a defined one, and the resources are built
// as such; `modelInherited` is passed on to the constructors that take it.
CMConfigItem* CMVZApplication::createNewItem(CMConfigurationPorts* configuration, CMConfigItem* parent,
                                             const CMObjectType& type, const CMResourceType& resourceType,
                                             const CMConfigHandle& handle, const char* attributeText,
                                             const CMConfigItem* basedOn, int, int modelInherited) {
  // The number selects a class within a family, while the whole type also carries the application
  // id. Comparing the whole type therefore rejects an equal number that belongs to another
  // application.
  const int applicationId = resourceType.getApplId();
  const int number = resourceType.getResourceType();
  const int whole = resourceType.getType();
  // Resources and prototypes outside this range are refused before a family is tried. A number
  // inside it can still give null, when makeOther has no case for it.
  const bool inRange = number >= cmvz::kQueue && number <= cmvz::kHighestResourceNumber;
  switch (static_cast<int>(type)) {
    // The type of the object chooses the branch, and the resource type refines it where one object
    // type covers several classes. The new item is handed to the caller as a plain pointer; null
    // means that the combination has no class here, so the result has to be tested.
    case CMObjectType::kManagedSystem:
      return new CMQueueManager(handle, parent, basedOn, attributeText, configuration, applicationId,
                                modelInherited);
    case CMObjectType::kResource:
      if (!inRange) return nullptr;
      return item_factory::makeResource(number, attributeText,
                                        CMVZResourceArgs{handle, parent, basedOn, attributeText, configuration,
                                                         applicationId, 0, modelInherited});
    case CMObjectType::kVirtualObject:
      if (whole == CMResourceType(cmvz::kApplicationId, cmvz::kManagedCluster).getType()) {
        return new CMManagedCluster(handle, parent, basedOn, attributeText, configuration);
      }
      if (whole == CMResourceType(cmvz::kApplicationId, cmvz::kClusterQueue).getType()) {
        return new CMClusterQueue(handle, parent, basedOn, attributeText, configuration, modelInherited);
      }
      return nullptr;
    case CMObjectType::kManagedSystemModel:
      // Prototypes receive no basedOn item. This constructor and CMVZModelArgs take the
      // configuration before the attribute text, whereas CMManagedClusterModel below takes them
      // the other way round.
      return new CMQueueManagerModel(handle, parent, configuration, attributeText, applicationId);
    case CMObjectType::kResourceModel:
      if (!inRange) return nullptr;
      return item_factory::makePrototype(
          number, attributeText, CMVZModelArgs{handle, parent, configuration, attributeText, applicationId});
    case CMObjectType::kVirtualObjectPrototype:
      // The managed cluster is the one virtual object with a prototype class, so a request for a
      // cluster queue prototype gives null.
      if (whole != CMResourceType(cmvz::kApplicationId, cmvz::kManagedCluster).getType()) return nullptr;
      return new CMManagedClusterModel(handle, parent, attributeText, configuration);
    case CMObjectType::kConfigAgent:
      return new CMVZConfigAgent(handle, attributeText, configuration);
    case CMObjectType::kPlaceholderObject:
      // A placeholder with the queue manager's resource type is a membership: it stands in the
      // cluster for a queue manager that lives elsewhere.
      if (whole != CMResourceType(cmvz::kApplicationId, cmvz::kQueueManager).getType()) return nullptr;
      return new CMQueueManagerCluster(handle, parent, attributeText, configuration);
    default:
      return nullptr;
  }
}
