#pragma once
// CMResourceModel: a resource prototype (object type 12): describes a kind of resource
// once, so that resources based on it inherit its attributes. It lives below the
// "Resource Prototypes" root or inside a group or system prototype; applications derive
// their resource prototype classes from it and their item factories create them. It is
// never an actual resource. A prototype in use (use count not 0) refuses deletion.
//
// Ownership: as every item. Locking: its own lock "ResourceModel" (level 4), held
// exclusively while the use count is read or the prototype is changed; a copy from a
// resource takes the resource's lock shared after it. Safe from several threads.
//
// The prototype mix-in adds to this class its use-count attribute, leaving a prototype,
// the copy check into a target and the search for the prototype's users.

#include <string>

#include "objectmodel/config_resource.h"

class CMResourceModel : public CMConfigResource {
 public:
  // A copy from a resource found no work unit to write through.
  static constexpr std::uint32_t kNoWorkUnit = 6011;
  // The prototype is in use and cannot be deleted.
  static constexpr std::uint32_t kPrototypeInUse = 6025;

  CMResourceModel(const CMConfigHandle& handle, CMConfigItem* parent,
                  CMConfigurationServices* configuration, const char* attributeText,
                  int applicationId);
  CMResourceModel(const CMResourceModel& other) = default;
  ~CMResourceModel() override;

  // ---- Slots that replace the resource's, in slot order ----
 protected:
  CMAttributeKey getNameAttributeKey() const override;
  int arePreResolvedAttributesOK() const override;
  int canContainUseCount() const override;

 public:
  int getNameLength() const override;
  void getName(char* buffer, int size) const override;
  int getResourceNameLength() const override;
  void getResourceName(char* buffer, int size) const override;
  int getNumPossibleAttributes() const override;
  void getPossibleAttibutes(int* keys) const override;
  // From a defined resource: takes its resolved attributes (keeping those the prototype
  // already has) and its name; from anything else: the ordinary item copy.
  unsigned copyItem(CMConfigItem& source, int mode, CMSubstitutionText* text,
                    int uniqueName) override;
  unsigned deleteFromConfig(int mode, const unsigned* version, int reason,
                            CMSubstitutionText* text) override;
  const CMConfigItem* getAuthorizationItem(
      CMAuthorizationRequest::_Granularity granularity) const override;

 private:
  // The resource name that resources based on the prototype take: the resolved value of
  // the application's modelled-resource-name attribute.
  std::string prototypeResourceName() const;
  unsigned copyFromResource(CMConfigItem& source);
};
