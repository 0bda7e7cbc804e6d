#pragma once
// CMVZItemConstants: what one item class of the queue-manager application answers of
// itself: its resource number, command keyword, the names of its default object, of a
// new object and of a new prototype's modelled object, its name attribute, its longest
// name, the kind attribute its constructor presets and its possible attributes. A field
// left at its "none" value means the class gives the framework's (or its parent class's)
// answer. Constant data, one row per class, shared by every item of the class.

#include <cstdint>
#include <span>

#include "objectmodel/attribute.h"
#include "objectmodel/attribute_key.h"
#include "objectmodel/resource_type.h"
#include "vzapp/core/vz_attributes.h"
#include "vzapp/core/vz_types.h"

// A resource type's possible-attribute list (a pair of CMVZAttributes accessors) and the
// framework keys a resource of the type answers ahead of it; a prototype answers its
// prototype base's keys there instead.
struct CMVZPossibleList {
  int (*count)() = nullptr;  // null: no list of its own
  const std::int16_t* (*entries)() = nullptr;
  std::span<const std::int16_t> frameworkKeys{};
};

namespace cmvz {

inline constexpr std::span<const std::int16_t> kStandardKeys = CMVZAttributes::kStandardFrameworkKeys;
inline constexpr std::span<const std::int16_t> kProductKeys = CMVZAttributes::kProductFrameworkKeys;

inline constexpr CMVZPossibleList kLocalQueueList{&CMVZAttributes::getNumQueueAttributes,
                                                  &CMVZAttributes::getQueueAttributes, kProductKeys};
inline constexpr CMVZPossibleList kAliasQueueList{&CMVZAttributes::getNumAliasQueueAttributes,
                                                  &CMVZAttributes::getAliasQueueAttributes, kStandardKeys};
inline constexpr CMVZPossibleList kRemoteQueueList{&CMVZAttributes::getNumRemoteQueueAttributes,
                                                   &CMVZAttributes::getRemoteQueueAttributes, kStandardKeys};
inline constexpr CMVZPossibleList kModelQueueList{&CMVZAttributes::getNumModelQueueAttributes,
                                                  &CMVZAttributes::getModelQueueAttributes, kStandardKeys};
// Sender and server channels share one list.
inline constexpr CMVZPossibleList kSenderServerChannelList{&CMVZAttributes::getNumChannelAttributes,
                                                           &CMVZAttributes::getChannelAttributes,
                                                           kStandardKeys};
inline constexpr CMVZPossibleList kReceiverChannelList{&CMVZAttributes::getNumRcvrChannelAttributes,
                                                       &CMVZAttributes::getRcvrChannelAttributes,
                                                       kStandardKeys};
inline constexpr CMVZPossibleList kRequesterChannelList{&CMVZAttributes::getNumRqstrChannelAttributes,
                                                        &CMVZAttributes::getRqstrChannelAttributes,
                                                        kStandardKeys};
inline constexpr CMVZPossibleList kServerConnectionChannelList{
    &CMVZAttributes::getNumSvrConnChannelAttributes, &CMVZAttributes::getSvrConnChannelAttributes,
    kStandardKeys};
inline constexpr CMVZPossibleList kClientConnectionChannelList{
    &CMVZAttributes::getNumClntConnChannelAttributes, &CMVZAttributes::getClntConnChannelAttributes,
    kStandardKeys};
inline constexpr CMVZPossibleList kClusterSenderChannelList{&CMVZAttributes::getNumClusSdrChannelAttributes,
                                                            &CMVZAttributes::getClusSdrChannelAttributes,
                                                            kProductKeys};
inline constexpr CMVZPossibleList kClusterReceiverChannelList{
    &CMVZAttributes::getNumClusRcvrChannelAttributes, &CMVZAttributes::getClusRcvrChannelAttributes,
    kProductKeys};
inline constexpr CMVZPossibleList kProcessList{&CMVZAttributes::getNumProcessAttributes,
                                               &CMVZAttributes::getProcessAttributes, kStandardKeys};
inline constexpr CMVZPossibleList kNamelistList{&CMVZAttributes::getNumNamelistAttributes,
                                                &CMVZAttributes::getNamelistAttributes, kProductKeys};
inline constexpr CMVZPossibleList kStorageClassList{&CMVZAttributes::getNumStgClassAttributes,
                                                    &CMVZAttributes::getStgClassAttributes, kStandardKeys};
inline constexpr CMVZPossibleList kAuthInfoList{&CMVZAttributes::getNumAuthInfoAttributes,
                                                &CMVZAttributes::getAuthInfoAttributes, kStandardKeys};
inline constexpr CMVZPossibleList kCFStructList{&CMVZAttributes::getNumCFStructAttributes,
                                                &CMVZAttributes::getCFStructAttributes, kStandardKeys};
inline constexpr CMVZPossibleList kListenerList{&CMVZAttributes::getNumListenerAttributes,
                                                &CMVZAttributes::getListenerAttributes, kStandardKeys};
inline constexpr CMVZPossibleList kServiceList{&CMVZAttributes::getNumServiceAttributes,
                                               &CMVZAttributes::getServiceAttributes, kStandardKeys};

}  // namespace cmvz

struct CMVZItemConstants {
  static constexpr short kNoNumber = -1;

  short number = kNoNumber;           // N of the resource type; kNoNumber: the framework's type
  const char* keyword = "";           // command keyword
  const char* defaultObject = nullptr;  // the queue manager's default object of the type
  const char* newObject = nullptr;    // name of a new item; null: the framework's naming
  const char* modelledName = nullptr;  // a new prototype's modelled object name
  short nameAttribute = 0;            // attribute number of the name; 0: the framework's key
  int maximumName = 0;                // longest name; 0: the framework's
  short kindAttribute = 0;            // TYPE or CHLTYPE preset by the constructor; 0: none
  int kind = 0;
  CMVZPossibleList possible{};        // no list: the framework's possible attributes

  CMResourceType resourceType() const { return CMResourceType(cmvz::kApplicationId, number); }
  CMAttributeKey nameKey() const { return CMAttributeKey(nameAttribute, cmvz::kApplicationId); }
  // The preset kind as an attribute of the application.
  CMAttribute kindPreset() const {
    CMAttribute attribute(kindAttribute, cmvz::kApplicationId);
    attribute.setValue(static_cast<long>(kind));
    return attribute;
  }
};
