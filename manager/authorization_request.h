#pragma once
// CMAuthorizationRequest: one access question of a session about an item. For now only
// its kinds, which the item interface names in its signatures; the request itself (its
// fields and check) comes with the authorization work of the configuration.

class CMAuthorizationRequest {
 public:
  // Ordered: a higher value is a wider access.
  enum _TypeOfAccessRequired : int {
    kAccessNone = 0,
    kAccessRead = 1,
    kAccessModify = 2,
    kAccessModifyActual = 3,
    kAccessFull = 4,
    kAccessContext = 5,  // follows from the kind of ownership asked
  };

  enum _AccessCheckResult : int {
    kCheckUnknown = 0,
    kCheckAllowed = 1,
    kCheckNotAllowed = 2,
    kCheckMissingProfile = 3,
  };

  // The tree level at which access is checked: 0 the base item, 1 resources, 2 resource
  // groups, 3 managed systems, 4 managed-system groups, 5 no item carries authorization.
  enum _Granularity : int {
    kGranularityItem = 0,
    kGranularityResource = 1,
    kGranularityResourceGroup = 2,
    kGranularityManagedSystem = 3,
    kGranularitySystemGroup = 4,
    kGranularityNone = 5,
  };
};
