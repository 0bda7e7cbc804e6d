#pragma once
// CMAutoImportedData: the item (object type 37) that remembers one export file the
// automatic import took, so that each file is imported once: its name (attribute 110)
// is the file's upper-cased base name, attribute 111 the time of the import. A leaf,
// never audited, open to every session.

#include "foundation/time.h"
#include "objectmodel/config_item.h"
#include "objectmodel/framework_attributes.h"

class CMAutoImportedData : public CMConfigItem {
 public:
  CMAutoImportedData(const CMConfigHandle& handle, const char* attributeText, CMConfigurationPorts* configuration);
  CMAutoImportedData(const CMAutoImportedData& other) = default;
  ~CMAutoImportedData() override = default;

  CMAttributeKey getNameAttributeKey() const override { return CMAttributeKey(cmattr::kImportedFileName, 0); }
  int getNumPossibleAttributes() const override { return 2; }
  void getPossibleAttibutes(int* keys) const override;
  int isLeaf() const override { return 1; }
  int expandChildrenWhenCreated() const override { return 0; }
  int shouldBeAudited() const override { return 0; }
  unsigned isAuthorizedToAccess(CMAuthorizationRequest::_TypeOfAccessRequired, int, CMCollection*,
                                CMAuthorizationRequest::_Granularity, int, CMSubstitutionText*) override {
    return 0;
  }

  // Stamps the import time (now).
  void setTimeImported();
  // The import time; the zero time when none is stamped.
  CMTime getTimeImported() const;
};
