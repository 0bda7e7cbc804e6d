/*
 * Looks up the parent of an item through a key that is given the item's handle, and checks that
 * the answer arrives as one record in the returned set, keyed by the parent's handle. The lookup
 * runs directly and through a clone, and also against a store without the item and with no store,
 * where it returns 0.
 */
#include <gtest/gtest.h>

#include <memory>

#include "database/parent_handle_key.h"
#include "tests/support/capture_trace.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/test_configuration.h"

namespace parent_handle_key_test {

const CMConfigHandle kParent = CMConfigHandle::createPermanentHandle(3, 20);
const CMConfigHandle kItem = CMConfigHandle::createPermanentHandle(4, 21);

TEST(GetParentHandleKey, ADirectReadAnswersTheParentsRecord) {
  zebtest::TestRecordStore store;
  store.put(kParent, kItem, "1=A");
  const CMGetParentHandleKey key(kItem);
  // The key does not know the parent beforehand, so the handle checked below can come only from
  // the lookup.
  EXPECT_TRUE(key.getParentHandle().isNull());

  CMReturnedRecordSet set;
  ASSERT_EQ(key.Get(&store, set, 1), 1);
  ASSERT_EQ(set.entries(), 1u);
  std::unique_ptr<CMReturnedDataRecord> record(set.get());
  EXPECT_EQ(record->getKey().getHandle(), kParent);
}

TEST(GetParentHandleKey, AnUnknownItemLeavesTheSetEmptyAndIsTraced) {
  zebtest::ScopedSetting classes("ZEB_TRACE_CLASSES", "ZEBCDBKE=0x80");
  zebtest::CapturingTraceSink sink;
  zebtest::TestRecordStore store;
  CMReturnedRecordSet set;
  EXPECT_EQ(CMGetParentHandleKey(kItem).Get(&store, set, 1), 0);
  EXPECT_EQ(set.entries(), 0u);
  char hex[CMConfigHandle::kExternCharSize];
  const std::string line = std::string("Unable to determine parent handle for handle ") +
                           kItem.getExternChar(hex, sizeof hex) + "  RC = " +
                           std::to_string(CMReturnCode(CMDataBaseServices::kParentNotStored).code());
  EXPECT_EQ(sink.count(line), 1);
  // Having no store gives 0 as well. This call follows the trace count, so nothing it traces can
  // change the expected 1.
  EXPECT_EQ(CMGetParentHandleKey(kItem).Get(nullptr, set, 1), 0);
}

// A background read is posted with a clone of the key: the clone must look the parent
// up again, not read the records of the key.
TEST(GetParentHandleKey, ItsCloneIsAParentLookupToo) {
  zebtest::TestRecordStore store;
  store.put(kParent, kItem, "1=A");
  // The reference keeps the temporary key alive to the end of the test, and its base type makes
  // clone() go through the base interface, as a caller holding any key would.
  const CMDataBaseKey& key = CMGetParentHandleKey(CMDataBaseKey(kParent, kItem));
  std::unique_ptr<CMDataBaseKey> clone(key.clone());
  EXPECT_EQ(typeid(*clone), typeid(CMGetParentHandleKey));
  CMReturnedRecordSet set;
  ASSERT_EQ(clone->Get(&store, set, 1), 1);
  std::unique_ptr<CMReturnedDataRecord> record(set.get());
  EXPECT_EQ(record->getKey().getHandle(), kParent);
  // The stored record has the text "1=A"; its absence here shows that the parent was looked up
  // rather than the item's record read.
  EXPECT_EQ(record->getData().getAttributeString(), nullptr);
}

}  // namespace parent_handle_key_test
