// The stored product name and version: a database of this product older than the
// oldest release it can read stops start-up; every other database is stamped with the
// running release.

#include <cstring>
#include <string>

#include "manager/configuration.h"

namespace {

// The variable named `name` gets the value (and, with `retype`, kind and description);
// a missing one is created with all three. Answers whether the variables changed.
bool stamp(CMSymParmSet& globals, const char* name, const char* value, int kind, int description, bool retype) {
  if (CMSymParm* parm = globals.findSymbolName(name)) {
    const bool same = std::strcmp(parm->getValue(), value) == 0 &&
                      (!retype || (parm->getType() == kind && parm->getDescription() == description));
    if (same) return false;
    parm->setValue(value);
    if (retype) {
      parm->setType(kind);
      parm->setDescription(description);
    }
    return true;
  }
  globals.insert(new CMSymParm(name, value, kind, description, nullptr));
  return true;
}

}  // namespace

bool CMConfiguration::checkProduct() {
  const CMSymParm* version = globals_.findSymbolName("PRODVER");
  const CMSymParm* name = globals_.findSymbolName("PRODNAME");
  const std::string storedVersion = version != nullptr ? version->getValue() : "";
  bool older = false;
  if (name == nullptr || std::strcmp(name->getValue(), kProductCode) != 0) {
    // Another product's database carries its own version numbering: it is converted,
    // not compared.
    migrationMode_ = version != nullptr ? 1 : 0;
  } else if (storedVersion < kOldestProductVersion) {
    messages().LogError(8, storedVersion.c_str());
    endStartUp(kIncompatibleVersion);
    return false;
  } else {
    older = storedVersion < kProductVersion;
  }
  bool changed = stamp(globals_, "PRODVER", kProductVersion, CMSymParm::kSystemParm, 3, true);
  changed = stamp(globals_, "PRODNAME", kProductCode, CMSymParm::kSystemParm, 5, true) || changed;
  // Copies of prototypes in older releases kept a reference to the prototype; a
  // database written by them keeps that meaning.
  if (older) changed = stamp(globals_, "ZEB_COPY_PROTO_SEMANTICS", "REF", CMSymParm::kProductOption, 0, false) || changed;
  if (changed) {
    globalsChanged_.store(1);
    globalVersionCount_.fetch_add(1);
    timeVarsUpdated_ = CMTime();
  }
  return true;
}
