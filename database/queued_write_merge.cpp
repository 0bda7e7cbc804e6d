#include "database/queued_write_merge.h"

#include <algorithm>

namespace {

bool concernsRead(const CMDataBaseKey& key, const CMDataBaseKey& written) {
  if (key.getHandle().isNull()) return written.getParentHandle() == key.getParentHandle();
  return written.getHandle() == key.getHandle();
}

}  // namespace

void CMQueuedWriteMerge::apply(std::vector<std::unique_ptr<CMReturnedDataRecord>>& records, const CMDataBaseKey& key,
                               std::span<const CMDeferredUpdate> queued) {
  for (const CMDeferredUpdate& write : queued) {
    const CMReturnedDataRecord& record = write.getRecord();
    if (!concernsRead(key, record.getKey())) continue;
    auto stored = std::find_if(records.begin(), records.end(), [&](const auto& candidate) {
      return candidate->getKey().getHandle() == record.getKey().getHandle();
    });
    switch (write.getKind()) {
      case CMDeferredUpdate::kInsert:
        // The whole record, its name included: the queued write is the latest image.
        if (stored != records.end()) {
          *stored = std::make_unique<CMReturnedDataRecord>(record);
        } else {
          records.push_back(std::make_unique<CMReturnedDataRecord>(record));
        }
        break;
      case CMDeferredUpdate::kUpdate:
        // An update of a record that is not stored would fail when applied: it adds nothing.
        if (stored != records.end()) *stored = std::make_unique<CMReturnedDataRecord>(record);
        break;
      case CMDeferredUpdate::kDelete:
        if (stored != records.end()) records.erase(stored);
        break;
    }
  }
}
