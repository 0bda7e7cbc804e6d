#pragma once
// CMDirectoryItemLookup: how result and error records reach the items of one
// configuration (CMResultItemLookup): by handle and by signature through its directory.
// The configuration installs it once it has started and takes it out before it goes, so
// a definition error made about an item names the item by its signature, and a client
// table can tell which item a result belongs to. Safe from any thread: it only reads the
// directory, which guards itself.

#include <string>

#include "objectmodel/result_object.h"

class CMDirectoryPort;

class CMDirectoryItemLookup : public CMResultItemLookup {
 public:
  explicit CMDirectoryItemLookup(CMDirectoryPort& directory) : directory_(directory) {}
  ~CMDirectoryItemLookup() override { withdraw(); }
  CMDirectoryItemLookup(const CMDirectoryItemLookup&) = delete;
  CMDirectoryItemLookup& operator=(const CMDirectoryItemLookup&) = delete;

  // Installs this lookup unless another one is (a test's own stays in place).
  void offer();
  // Takes this lookup out when it is the installed one.
  void withdraw();

  bool findItem(const CMConfigHandle& handle, ItemFacts& facts) const override;
  std::string signatureOf(const CMConfigItem& item) const override;
  CMConfigHandle handleOfSignature(const std::string& signature) const override;
  CMConfigHandle findItemWithin(const CMConfigHandle& within, const std::string& signature) const override;

 private:
  CMDirectoryPort& directory_;
};
