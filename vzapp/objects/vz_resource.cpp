#include "vzapp/objects/vz_resource.h"

#include "objectmodel/object_type.h"

namespace vz_resource {

using cmvz::kTypeAttribute;

// The rows of the class table, one per class.
constexpr CMVZItemConstants kQueue{.number = cmvz::kQueue, .keyword = "QUEUE", .nameAttribute = 2016};
constexpr CMVZItemConstants kLocalQueue{.number = cmvz::kLocalQueue, .keyword = "QUEUE",
                                        .defaultObject = "SYSTEM.DEFAULT.LOCAL.QUEUE", .newObject = "NEW_QLOCAL",
                                        .nameAttribute = 2016, .kindAttribute = kTypeAttribute,
                                        .kind = cmvz::kLocalKind, .possible = cmvz::kLocalQueueList};
constexpr CMVZItemConstants kAliasQueue{.number = cmvz::kAliasQueue, .keyword = "QUEUE",
                                        .defaultObject = "SYSTEM.DEFAULT.ALIAS.QUEUE", .newObject = "NEW_QALIAS",
                                        .nameAttribute = 2016, .kindAttribute = kTypeAttribute,
                                        .kind = cmvz::kAliasKind, .possible = cmvz::kAliasQueueList};
constexpr CMVZItemConstants kRemoteQueue{.number = cmvz::kRemoteQueue, .keyword = "QUEUE",
                                         .defaultObject = "SYSTEM.DEFAULT.REMOTE.QUEUE", .newObject = "NEW_QREMOTE",
                                         .nameAttribute = 2016, .kindAttribute = kTypeAttribute,
                                         .kind = cmvz::kRemoteKind, .possible = cmvz::kRemoteQueueList};
constexpr CMVZItemConstants kModelQueue{.number = cmvz::kModelQueue, .keyword = "QUEUE",
                                        .defaultObject = "SYSTEM.DEFAULT.MODEL.QUEUE", .newObject = "NEW_QMODEL",
                                        .nameAttribute = 2016, .kindAttribute = kTypeAttribute,
                                        .kind = cmvz::kModelKind, .possible = cmvz::kModelQueueList};
constexpr CMVZItemConstants kProcess{.number = cmvz::kProcess, .keyword = "PROCESS",
                                     .defaultObject = "SYSTEM.DEFAULT.PROCESS", .newObject = "NEW_PROCESS",
                                     .nameAttribute = 2012, .possible = cmvz::kProcessList};
constexpr CMVZItemConstants kNameList{.number = cmvz::kNamelist, .keyword = "NAMELIST",
                                      .defaultObject = "SYSTEM.DEFAULT.NAMELIST", .newObject = "NEW_NAMELIST",
                                      .nameAttribute = 4095, .possible = cmvz::kNamelistList};
constexpr CMVZItemConstants kStorageClass{.number = cmvz::kStorageClass, .keyword = "STGCLASS",
                                          .defaultObject = "SYSTEMST", .newObject = "NEWSC", .nameAttribute = 4079,
                                          .maximumName = 8, .possible = cmvz::kStorageClassList};
constexpr CMVZItemConstants kAuthInfo{.number = cmvz::kAuthInfo, .keyword = "AUTHINFO", .defaultObject = "SYSTEMAI",
                                      .newObject = "NEWAI", .nameAttribute = 2045, .maximumName = 8,
                                      .possible = cmvz::kAuthInfoList};
constexpr CMVZItemConstants kCFStruct{.number = cmvz::kCFStruct, .keyword = "CFSTRUCT", .defaultObject = "SYSTEMCF",
                                      .newObject = "NEWCF", .nameAttribute = 2039, .maximumName = 8,
                                      .possible = cmvz::kCFStructList};
constexpr CMVZItemConstants kListener{.number = cmvz::kListener, .keyword = "LISTENER", .defaultObject = "LISTENER",
                                      .newObject = "NewListener", .nameAttribute = 3554,
                                      .possible = cmvz::kListenerList};
constexpr CMVZItemConstants kService{.number = cmvz::kService, .keyword = "SERVICE", .defaultObject = "SERVICE",
                                     .newObject = "NewService", .nameAttribute = 2077, .maximumName = 32,
                                     .possible = cmvz::kServiceList};

}  // namespace vz_resource

CMVZResource::CMVZResource(const CMVZResourceArgs& args, const CMVZItemConstants& constants)
    : CMConfigResource(CMObjectType(CMObjectType::kResource), args.handle, args.parent, args.prototype,
                       args.attributeText, args.configuration, args.applicationId, args.actual, args.modelInherited),
      constants_(constants) {
  // The kind is set every time the item is built, also from stored data: it is what the
  // agent addresses the object by.
  if (constants_.kindAttribute != 0) setAttribute(constants_.kindPreset(), 1, 0, nullptr);
}

CMVZResource::~CMVZResource() = default;

CMResourceType CMVZResource::getResourceType() const {
  if (constants_.number == CMVZItemConstants::kNoNumber) return CMConfigResource::getResourceType();
  return constants_.resourceType();
}

const char* CMVZResource::getObjectKeyword() const { return constants_.keyword; }

const char* CMVZResource::getDefaultObjectName() const { return constants_.defaultObject; }

void CMVZResource::nameNewObject() {
  if (constants_.newObject == nullptr) {
    CMConfigResource::nameNewObject();
    return;
  }
  rename(constants_.newObject);
}

CMAttributeKey CMVZResource::getNameAttributeKey() const {
  if (constants_.nameAttribute == 0) return CMConfigResource::getNameAttributeKey();
  return constants_.nameKey();
}

int CMVZResource::maximumNameSize() const {
  return constants_.maximumName != 0 ? constants_.maximumName : CMConfigResource::maximumNameSize();
}

int CMVZResource::canBeQSGDISP() const { return 1; }

int CMVZResource::getNumPossibleAttributes() const {
  const CMVZPossibleList& possible = constants_.possible;
  if (possible.count == nullptr) return CMConfigResource::getNumPossibleAttributes();
  return static_cast<int>(possible.frameworkKeys.size()) + possible.count();
}

void CMVZResource::getPossibleAttibutes(int* keys) const {
  const CMVZPossibleList& possible = constants_.possible;
  if (possible.count == nullptr) {
    CMConfigResource::getPossibleAttibutes(keys);
    return;
  }
  if (keys == nullptr) return;
  returnAttributes(keys, static_cast<std::int16_t>(getApplicationId()), static_cast<int>(possible.frameworkKeys.size()),
                   possible.frameworkKeys.data(), possible.count(), possible.entries());
}

CMVZQueue::CMVZQueue(const CMVZResourceArgs& args) : CMVZResource(args, vz_resource::kQueue) {}
CMVZQueue::CMVZQueue(const CMVZResourceArgs& args, const CMVZItemConstants& constants)
    : CMVZResource(args, constants) {}
CMVZLocalQueue::CMVZLocalQueue(const CMVZResourceArgs& args) : CMVZQueue(args, vz_resource::kLocalQueue) {}
CMVZAliasQueue::CMVZAliasQueue(const CMVZResourceArgs& args) : CMVZQueue(args, vz_resource::kAliasQueue) {}
CMVZRemoteQueue::CMVZRemoteQueue(const CMVZResourceArgs& args) : CMVZQueue(args, vz_resource::kRemoteQueue) {}
CMVZModelQueue::CMVZModelQueue(const CMVZResourceArgs& args) : CMVZQueue(args, vz_resource::kModelQueue) {}
CMVZProcess::CMVZProcess(const CMVZResourceArgs& args) : CMVZResource(args, vz_resource::kProcess) {}
CMVZNameList::CMVZNameList(const CMVZResourceArgs& args) : CMVZResource(args, vz_resource::kNameList) {}
CMVZStorageClass::CMVZStorageClass(const CMVZResourceArgs& args) : CMVZResource(args, vz_resource::kStorageClass) {}
CMVZAuthInfo::CMVZAuthInfo(const CMVZResourceArgs& args) : CMVZResource(args, vz_resource::kAuthInfo) {}
CMVZCFStruct::CMVZCFStruct(const CMVZResourceArgs& args) : CMVZResource(args, vz_resource::kCFStruct) {}
CMVZListener::CMVZListener(const CMVZResourceArgs& args) : CMVZResource(args, vz_resource::kListener) {}
CMVZService::CMVZService(const CMVZResourceArgs& args) : CMVZResource(args, vz_resource::kService) {}
