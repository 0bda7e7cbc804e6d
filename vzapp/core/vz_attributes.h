#pragma once
// CMVZAttributes: the second base of every item class of the queue-manager application
// but its agent, the place of the rules those classes share (possible attributes by
// object type, value rules, name rules, the owning queue manager's platform and
// capability level). It has no data of its own, so it is safe from any thread.

#include <cstdint>

#include "objectmodel/framework_attributes.h"

class CMVZAttributes {
 public:
  CMVZAttributes() = default;
  CMVZAttributes(const CMVZAttributes&) = default;
  CMVZAttributes& operator=(const CMVZAttributes&) = default;
  virtual ~CMVZAttributes();

  // ---- Possible attributes by object type ----
  // Each object type's list of the application's attribute numbers an item may carry,
  // in the order the item answers them (getPossibleAttibutes), after a short run of
  // framework keys of its class. Constant data; the accessors change nothing.

  // The framework keys ahead of most resources' lists, and ahead of those that may be
  // product-defined (local queues, namelists, cluster channels).
  static constexpr std::int16_t kStandardFrameworkKeys[] = {
      cmattr::kSymParms, cmattr::kBasedOn, cmattr::kIsInherited, cmattr::kBasedOnVariables,
      cmattr::kActualExists};
  static constexpr std::int16_t kProductFrameworkKeys[] = {
      cmattr::kSymParms,       cmattr::kBasedOn,          cmattr::kIsInherited,
      cmattr::kProductDefined, cmattr::kBasedOnVariables, cmattr::kActualExists};

  static int getNumQueueManagerAttributes();
  static const std::int16_t* getQueueManagerAttributes();
  static int getNumQueueAttributes();  // local queues
  static const std::int16_t* getQueueAttributes();
  static int getNumAliasQueueAttributes();
  static const std::int16_t* getAliasQueueAttributes();
  static int getNumRemoteQueueAttributes();
  static const std::int16_t* getRemoteQueueAttributes();
  static int getNumModelQueueAttributes();
  static const std::int16_t* getModelQueueAttributes();
  static int getNumChannelAttributes();  // sender and server channels
  static const std::int16_t* getChannelAttributes();
  static int getNumRcvrChannelAttributes();
  static const std::int16_t* getRcvrChannelAttributes();
  static int getNumRqstrChannelAttributes();
  static const std::int16_t* getRqstrChannelAttributes();
  static int getNumSvrConnChannelAttributes();
  static const std::int16_t* getSvrConnChannelAttributes();
  static int getNumClntConnChannelAttributes();
  static const std::int16_t* getClntConnChannelAttributes();
  static int getNumClusSdrChannelAttributes();
  static const std::int16_t* getClusSdrChannelAttributes();
  static int getNumClusRcvrChannelAttributes();
  static const std::int16_t* getClusRcvrChannelAttributes();
  static int getNumProcessAttributes();
  static const std::int16_t* getProcessAttributes();
  static int getNumNamelistAttributes();
  static const std::int16_t* getNamelistAttributes();
  static int getNumStgClassAttributes();
  static const std::int16_t* getStgClassAttributes();
  static int getNumAuthInfoAttributes();
  static const std::int16_t* getAuthInfoAttributes();
  static int getNumCFStructAttributes();
  static const std::int16_t* getCFStructAttributes();
  static int getNumListenerAttributes();
  static const std::int16_t* getListenerAttributes();
  static int getNumServiceAttributes();
  static const std::int16_t* getServiceAttributes();
  static int getNumClusterAttributes();  // managed clusters
  static const std::int16_t* getClusterAttributes();
  static int getNumClusterQmgrAttributes();  // a queue manager's cluster membership
  static const std::int16_t* getClusterQmgrAttributes();
  static int getNumClusterQueueAttributes();
  static const std::int16_t* getClusterQueueAttributes();

  // Fills `out`, which holds commonCount + listCount ints: the framework keys `common`
  // (sign-widened), then each list entry as the key applicationId x 4096 + entry.
  static void returnAttributes(int* out, std::int16_t applicationId, int commonCount,
                               const std::int16_t* common, int listCount, const std::int16_t* list);
  // The same with the framework keys as a prototype base answers them (ints); each is
  // taken as its low 16 bits, sign-widened.
  static void returnAttributes2(int* out, std::int16_t applicationId, int commonCount,
                                const int* common, int listCount, const std::int16_t* list);
  // ---- End of possible attributes by object type ----
};
