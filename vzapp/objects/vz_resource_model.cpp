/*
 * Supplies the resource prototypes for queues, processes, namelists and the other modelled types
 * from one shared implementation driven by constant rows. Each concrete constructor hands its row
 * to CMVZResourceModel, which keeps a reference to it, presets the kind and fills in a default
 * modelled name. Later queries read that row, and most go back to CMResourceModel where the row
 * leaves a field unset. Behaviour that differs by type therefore sits mostly in the rows; the
 * local queue alone also overrides a method, for targets below a managed cluster.
 */
#include "vzapp/objects/vz_resource_model.h"

#include <vector>

#include "objectmodel/attribute.h"

namespace vz_resource_model {

using cmvz::kTypeAttribute;

// A prototype's row of the class table: the prototype's own new name, the modelled
// object's name and name attribute, the modelled type's possible-attribute list and the
// kind preset (kindAttribute 0: none).
constexpr CMVZItemConstants row(short number, const char* keyword, const char* prototypeName,
                                const char* modelledName, short nameAttribute, CMVZPossibleList possible,
                                short kindAttribute = 0, int kind = 0) {
  // Rows that leave out the last two arguments, such as kProcess, get kindAttribute 0, which makes
  // the constructor skip the kind preset.
  return CMVZItemConstants{.number = number, .keyword = keyword, .newObject = prototypeName,
                           .modelledName = modelledName, .nameAttribute = nameAttribute,
                           .kindAttribute = kindAttribute, .kind = kind, .possible = possible};
}

// The row for a queue of no known kind. Its null names leave naming to the base class and suppress
// the default modelled name, and its empty list limits the possible attributes to the base's keys.
constexpr CMVZItemConstants kQueue = row(cmvz::kQueue, "QUEUE", nullptr, nullptr, 2016, {});
// The four queue kinds share the keyword and name attribute 2016, so they are told apart by
// number, kind preset and attribute list.
constexpr CMVZItemConstants kLocalQueue = row(cmvz::kLocalQueue, "QUEUE", "NEW_QLOCAL_PROTOTYPE", "NEW_QLOCAL", 2016,
                                              cmvz::kLocalQueueList, kTypeAttribute, cmvz::kLocalKind);
constexpr CMVZItemConstants kAliasQueue = row(cmvz::kAliasQueue, "QUEUE", "NEW_QALIAS_PROTOTYPE", "NEW_QALIAS", 2016,
                                              cmvz::kAliasQueueList, kTypeAttribute, cmvz::kAliasKind);
constexpr CMVZItemConstants kRemoteQueue = row(cmvz::kRemoteQueue, "QUEUE", "NEW_QREMOTE_PROTOTYPE", "NEW_QREMOTE",
                                               2016, cmvz::kRemoteQueueList, kTypeAttribute, cmvz::kRemoteKind);
constexpr CMVZItemConstants kModelQueue = row(cmvz::kModelQueue, "QUEUE", "NEW_QMODEL_PROTOTYPE", "NEW_QMODEL", 2016,
                                              cmvz::kModelQueueList, kTypeAttribute, cmvz::kModelKind);
constexpr CMVZItemConstants kProcess =
    row(cmvz::kProcess, "PROCESS", "NEW_PROCESS_PROTOTYPE", "NEW_PROCESS", 2012, cmvz::kProcessList);
constexpr CMVZItemConstants kNameList =
    row(cmvz::kNamelist, "NAMELIST", "NEW_NAMELIST_PROTOTYPE", "NEW_NAMELIST", 4095, cmvz::kNamelistList);
constexpr CMVZItemConstants kStorageClass =
    row(cmvz::kStorageClass, "STGCLASS", "NEW_STGCLASS_PROTOTYPE", "NEWSC", 4079, cmvz::kStorageClassList);
constexpr CMVZItemConstants kAuthInfo =
    row(cmvz::kAuthInfo, "AUTHINFO", "NEW_AUTHINFO_PROTOTYPE", "NEWAI", 2045, cmvz::kAuthInfoList);
constexpr CMVZItemConstants kCFStruct =
    row(cmvz::kCFStruct, "CFSTRUCT", "NEW_CFSTRUCT_PROTOTYPE", "NEWCF", 2039, cmvz::kCFStructList);
constexpr CMVZItemConstants kListener =
    row(cmvz::kListener, "LISTENER", "NEW_LISTENER_PROTOTYPE", "NewListener", 3554, cmvz::kListenerList);
constexpr CMVZItemConstants kService =
    row(cmvz::kService, "SERVICE", "NEW_SERVICE_PROTOTYPE", "NewService", 2077, cmvz::kServiceList);

}  // namespace vz_resource_model

// The row is held by reference, not copied, so it must outlive the model; the constexpr rows above
// have static storage and do. The reference is bound before the body runs because the calls there
// read it.
CMVZResourceModel::CMVZResourceModel(const CMVZModelArgs& args, const CMVZItemConstants& constants)
    : CMResourceModel(args.handle, args.parent, args.configuration, args.attributeText, args.applicationId),
      constants_(constants) {
  // Set each time the prototype is built, also from stored data: the kind is what the
  // items made from it are.
  if (constants_.kindAttribute != 0) setAttribute(constants_.kindPreset(), 1, 0, nullptr);
  // During construction this virtual call reaches this class's version, even if a derived class
  // overrides it.
  if (constants_.modelledName != nullptr) setNewPrototypeResourceName(constants_.modelledName);
}

CMVZResourceModel::~CMVZResourceModel() = default;

CMResourceType CMVZResourceModel::getResourceType() const {
  // A row without a number has no type of its own to report, so the base answers.
  if (constants_.number == CMVZItemConstants::kNoNumber) return CMResourceModel::getResourceType();
  return constants_.resourceType();
}

CMAttributeKey CMVZResourceModel::getModelledResourceNameAttributeKey() const {
  if (constants_.nameAttribute == 0) return CMResourceModel::getModelledResourceNameAttributeKey();
  return constants_.nameKey();
}

// Names the prototype itself, not the object it models: a local queue prototype becomes
// NEW_QLOCAL_PROTOTYPE, while the queue it describes defaults to NEW_QLOCAL.
void CMVZResourceModel::nameNewObject() {
  if (constants_.newObject == nullptr) {
    CMResourceModel::nameNewObject();
    return;
  }
  rename(constants_.newObject);
}

const char* CMVZResourceModel::getObjectKeyword() const { return constants_.keyword; }

// The application type is compared first because an attribute number has meaning only within its
// application; a key of another application is answered false without looking at its number.
bool CMVZResourceModel::holdsSecret(const CMAttributeKey& key) const {
  return key.getAttrApplType() == getApplicationId() && isSecretAttribute(key);
}

// Must stay in step with getPossibleAttibutes, since this sum is the room its caller has to
// provide. With 10 base keys and a list of 30 the answer is 40.
int CMVZResourceModel::getNumPossibleAttributes() const {
  const CMVZPossibleList& possible = constants_.possible;
  if (possible.count == nullptr) return CMResourceModel::getNumPossibleAttributes();
  return CMResourceModel::getNumPossibleAttributes() + possible.count();
}

void CMVZResourceModel::getPossibleAttibutes(int* keys) const {
  const CMVZPossibleList& possible = constants_.possible;
  if (possible.count == nullptr) {
    CMResourceModel::getPossibleAttibutes(keys);
    return;
  }
  // Checked before the temporary vector is built; in the branch above, a null pointer is passed on
  // for the base to handle.
  if (keys == nullptr) return;
  // The base writes its keys as ints; they go ahead of the list as numbers alone.
  std::vector<int> base(static_cast<std::size_t>(CMResourceModel::getNumPossibleAttributes()));
  CMResourceModel::getPossibleAttibutes(base.data());
  // The list's entries need the application id to become full keys, whereas the base's keys are
  // already complete.
  returnAttributes2(keys, static_cast<std::int16_t>(getApplicationId()), static_cast<int>(base.size()), base.data(),
                    possible.count(), possible.entries());
}

void CMVZResourceModel::getCharAttribute(const CMAttribute& attribute, char* name, int nameSize, char* value,
                                         int valueSize, CMReturnCode* nameId, CMReturnCode* valueId) const {
  CMVZAttributes::getCharAttribute(attribute, name, nameSize, value, valueSize, nameId, valueId, 0);
}

// Passes this item along explicitly, as the filter test is implemented in the CMVZAttributes base.
int CMVZResourceModel::testReturnFilter(const CMAttributeSet* filter) {
  return CMVZAttributes::testReturnFilter(*this, filter);
}

int CMVZResourceModel::determineDefinedType(CMObjectType& type, CMResourceType& resourceType,
                                            const CMConfigItem& target) const {
  const CMResourceType cluster(cmvz::kApplicationId, cmvz::kManagedCluster);
  // The two-argument call is virtual, so the model's class decides: a local queue yields a cluster
  // queue, while an alias queue yields 0.
  if (target.findAncestorMatching(CMObjectType(CMObjectType::kVirtualObject), &cluster, 1) != nullptr) {
    return determineDefinedType(type, resourceType);
  }
  return CMResourceModel::determineDefinedType(type, resourceType, target);
}

// Leaves both output arguments untouched, so a caller must not read them after a 0.
int CMVZResourceModel::determineDefinedType(CMObjectType&, CMResourceType&) const { return 0; }

int CMVZModelQLocal::determineDefinedType(CMObjectType& type, CMResourceType& resourceType) const {
  type = CMObjectType(CMObjectType::kVirtualObject);
  resourceType = CMResourceType(cmvz::kApplicationId, cmvz::kClusterQueue);
  return 1;
}

// Fills in a default and never overwrites: with "ORDERS" stored, a local queue prototype keeps it;
// with nothing or an empty string stored, it gets NEW_QLOCAL.
void CMVZResourceModel::setNewPrototypeResourceName(std::string name) {
  if (name.empty()) return;
  const CMAttributeKey key = getModelledResourceNameAttributeKey();
  // A zero key means there is no attribute that could hold the name.
  if (key.getFullAttrKey() == 0) return;
  CMUnresolvedAttribute stored(key);
  // A stored name that is empty is no name: the prototype takes the class's.
  std::string storedName;
  // The count is checked before value 0 is read. If the attribute is absent or has no values,
  // storedName stays empty and the default is applied.
  if (getUnresolvedAttribute(stored, key) != 0 && stored.getCount() > 0) stored.getValue(storedName, 0);
  if (!storedName.empty()) return;
  CMAttribute attribute(key);
  attribute.setValue(name);
  setAttribute(attribute, 0, 0, nullptr);
}

CMVZQueueModel::CMVZQueueModel(const CMVZModelArgs& args) : CMVZResourceModel(args, vz_resource_model::kQueue) {}
// Lets the queue kinds supply their own row while remaining CMVZQueueModel objects.
CMVZQueueModel::CMVZQueueModel(const CMVZModelArgs& args, const CMVZItemConstants& constants)
    : CMVZResourceModel(args, constants) {}
CMVZModelQLocal::CMVZModelQLocal(const CMVZModelArgs& args) : CMVZQueueModel(args, vz_resource_model::kLocalQueue) {}
CMVZModelQAlias::CMVZModelQAlias(const CMVZModelArgs& args) : CMVZQueueModel(args, vz_resource_model::kAliasQueue) {}
CMVZModelQRemote::CMVZModelQRemote(const CMVZModelArgs& args)
    : CMVZQueueModel(args, vz_resource_model::kRemoteQueue) {}
CMVZModelQModel::CMVZModelQModel(const CMVZModelArgs& args) : CMVZQueueModel(args, vz_resource_model::kModelQueue) {}
// The remaining types derive directly from CMVZResourceModel. A constructor must name the row of
// its own type, because type, keyword, names and attribute list all follow from it.
CMVZProcessModel::CMVZProcessModel(const CMVZModelArgs& args)
    : CMVZResourceModel(args, vz_resource_model::kProcess) {}
CMVZNameListModel::CMVZNameListModel(const CMVZModelArgs& args)
    : CMVZResourceModel(args, vz_resource_model::kNameList) {}
CMVZStorageClassModel::CMVZStorageClassModel(const CMVZModelArgs& args)
    : CMVZResourceModel(args, vz_resource_model::kStorageClass) {}
CMVZAuthInfoModel::CMVZAuthInfoModel(const CMVZModelArgs& args)
    : CMVZResourceModel(args, vz_resource_model::kAuthInfo) {}
CMVZCFStructModel::CMVZCFStructModel(const CMVZModelArgs& args)
    : CMVZResourceModel(args, vz_resource_model::kCFStruct) {}
CMVZListenerModel::CMVZListenerModel(const CMVZModelArgs& args)
    : CMVZResourceModel(args, vz_resource_model::kListener) {}
CMVZServiceModel::CMVZServiceModel(const CMVZModelArgs& args)
    : CMVZResourceModel(args, vz_resource_model::kService) {}
