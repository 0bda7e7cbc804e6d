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
// The prototype mix-in (second base) gives it its initial use-count attributes, its use
// count, the release of its users, the copy check into a target, the search for users of
// a prototype nested in another one and the resource name its resources take.

#include "objectmodel/config_resource.h"
#include "objectmodel/model.h"

class CMResourceModel : public CMConfigResource, public CMModel {
 public:
  CMResourceModel(const CMConfigHandle& handle, CMConfigItem* parent,
                  CMConfigurationPorts* configuration, const char* attributeText,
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
  int createUseCountAttribute(CMAttribute& attribute) const override;
  unsigned stopUsingPrototype() override;
  const CMConfigItem* getAuthorizationItem(
      CMAuthorizationRequest::_Granularity granularity) const override;
  unsigned okToCopyInto(const CMConfigItem& target, int mode, CMSubstitutionText* text) override;
  // A prototype nested in another prototype is used through the users of the outer one.
  unsigned getAllReferencing(CMCollection& found) override;

 private:
  unsigned copyFromResource(CMConfigItem& source);
};
