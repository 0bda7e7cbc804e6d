// The stored product name and version: a database of this product older than the
// oldest release it can read stops start-up; every other database is stamped with the
// running release.

#include <cstring>
#include <string>

#include "manager/configuration.h"
#include "manager/global_variables.h"

namespace {

// The variable `name` as the stamp wants it: with the value and (with `retype`) kind
// and description; a missing one is created with all three. Nothing is replaced, and
// so nothing is saved, when the stored variable already is that.
void stamp(CMGlobalVariables& variables, const CMSymParmSet& stored, const char* name, const char* value, int kind,
           int description, bool retype) {
  const CMSymParm* old = stored.findSymbolName(name);
  if (old == nullptr) {
    variables.replaceGlobalVariable(CMSymParm(name, value, kind, description, nullptr));
    return;
  }
  const bool same = std::strcmp(old->getValue(), value) == 0 &&
                    (!retype || (old->getType() == kind && old->getDescription() == description));
  if (same) return;
  CMSymParm parm(*old);
  parm.setValue(value);
  if (retype) {
    parm.setType(kind);
    parm.setDescription(description);
  }
  variables.replaceGlobalVariable(parm);
}

}  // namespace

bool CMConfiguration::checkProduct() {
  CMSymParmSet stored;
  globalVariables_.getSymParms(stored, nullptr);
  const CMSymParm* version = stored.findSymbolName("PRODVER");
  const CMSymParm* name = stored.findSymbolName("PRODNAME");
  const std::string storedVersion = version != nullptr ? version->getValue() : "";
  bool older = false;
  if (name == nullptr || std::strcmp(name->getValue(), kProductCode) != 0) {
    // Another product's database carries its own version numbering: it is converted,
    // not compared.
    store_.setV100MigrationMode(version != nullptr ? 1 : 0);
  } else if (storedVersion < kOldestProductVersion) {
    messages().LogError(8, storedVersion.c_str());
    endStartUp(kIncompatibleVersion);
    return false;
  } else {
    older = storedVersion < kProductVersion;
  }
  stamp(globalVariables_, stored, "PRODVER", kProductVersion, CMSymParm::kSystemParm, 3, true);
  stamp(globalVariables_, stored, "PRODNAME", kProductCode, CMSymParm::kSystemParm, 5, true);
  // Copies of prototypes in older releases kept a reference to the prototype; a
  // database written by them keeps that meaning.
  if (older) stamp(globalVariables_, stored, "ZEB_COPY_PROTO_SEMANTICS", "REF", CMSymParm::kProductOption, 0, false);
  return true;
}
