/*
 * Turns a direct read into a question for the parent of the key's handle and returns the answer as
 * a record without data; other reads go to the base class.
 */
#include "database/parent_handle_key.h"

#include <memory>

#include "objectmodel/data_base_services.h"
#include "host/trace.h"

namespace {

constexpr const char* kUnit = "ZEBCDBKE";
constinit const zebhost::TraceUnit kTrace(kUnit);

}  // namespace

CMDataBaseKey* CMGetParentHandleKey::clone() const { return new CMGetParentHandleKey(*this); }

int CMGetParentHandleKey::Get(CMDataBaseServices* database, CMReturnedRecordSet& set, int direct) const {
  if (!direct || database == nullptr) return CMDataBaseKey::Get(database, set, direct);
  CMConfigHandle parent;
  const CMReturnCode rc(static_cast<unsigned>(database->getParentHandle(getHandle(), parent)));
  if (rc.bad()) {
    // The handle's text is built only when error tracing is on.
    if (kTrace.on(zebhost::kTraceError)) {
      char text[CMConfigHandle::kExternCharSize];
      zebhost::tracePrintf(kUnit, "Unable to determine parent handle for handle %s  RC = %i",
                           getHandle().getExternChar(text, sizeof text), static_cast<int>(rc.code()));
    }
    return 0;
  }
  // The parent found goes into the record's own handle; the record's parent handle stays null.
  set.add(std::make_unique<CMReturnedDataRecord>(CMDataBaseKey(CMConfigHandle(), parent), CMRecordData()));
  return 1;
}
