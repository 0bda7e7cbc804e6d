/*
 * Checks how deferred inserts, updates and deletes change a list of records already read from the
 * store. Each case begins with the same two records under parent 1, applies its queue for one key,
 * and compares the names that remain, order included.
 */
#include "database/queued_write_merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace queued_write_merge_test {

CMConfigHandle item(unsigned long id) { return CMConfigHandle::createPermanentHandle(4, id); }

// The name is what tells records apart in the results, so each write carries its own; the
// attribute text stays null.
CMReturnedDataRecord recordOf(unsigned long parent, unsigned long id, const char* name) {
  return CMReturnedDataRecord(CMDataBaseKey(item(parent), item(id)),
                              CMRecordData(4, CMConfigHandle(), 7, nullptr, 0, name));
}

// The names of the records, in order.
std::vector<std::string> names(const std::vector<std::unique_ptr<CMReturnedDataRecord>>& records) {
  std::vector<std::string> out;
  for (const auto& record : records) out.push_back(record->getData().getName());
  return out;
}

TEST(QueuedWriteMerge, WritesApplyInQueueOrderToTheRecordsTheyConcern) {
  struct Case {
    const char* label;
    CMDataBaseKey key;
    std::vector<CMDeferredUpdate> queue;
    std::vector<std::string> expected;
  };
  using W = CMDeferredUpdate;
  // A parent with a null item handle stands for the children of item 1; the last case turns this
  // round and gives only the item.
  const CMDataBaseKey children(item(1), CMConfigHandle());
  // Position matters in the expected lists. An insert over stored record 20 keeps its place,
  // giving "again", "b"; a delete followed by an insert of 20 puts it at the end, giving "b",
  // "back".
  const Case cases[] = {
      {"nothing queued", children, {}, {"a", "b"}},
      {"insert of a new record", children, {W(W::kInsert, recordOf(1, 30, "new"))}, {"a", "b", "new"}},
      {"insert over a stored record", children, {W(W::kInsert, recordOf(1, 20, "again"))}, {"again", "b"}},
      {"update", children, {W(W::kUpdate, recordOf(1, 21, "b2"))}, {"a", "b2"}},
      {"update of a record not stored", children, {W(W::kUpdate, recordOf(1, 31, "ghost"))}, {"a", "b"}},
      {"delete", children, {W(W::kDelete, recordOf(1, 20, ""))}, {"b"}},
      {"insert then delete", children,
       {W(W::kInsert, recordOf(1, 30, "new")), W(W::kDelete, recordOf(1, 30, ""))}, {"a", "b"}},
      {"delete then insert", children,
       {W(W::kDelete, recordOf(1, 20, "")), W(W::kInsert, recordOf(1, 20, "back"))}, {"b", "back"}},
      {"another parent", children, {W(W::kInsert, recordOf(2, 30, "elsewhere"))}, {"a", "b"}},
      {"one item by its handle", CMDataBaseKey(CMConfigHandle(), item(21)),
       {W(W::kUpdate, recordOf(1, 20, "not this")), W(W::kUpdate, recordOf(1, 21, "this"))}, {"a", "this"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The list is rebuilt for each case because apply changes it in place.
    std::vector<std::unique_ptr<CMReturnedDataRecord>> records;
    records.push_back(std::make_unique<CMReturnedDataRecord>(recordOf(1, 20, "a")));
    records.push_back(std::make_unique<CMReturnedDataRecord>(recordOf(1, 21, "b")));
    CMQueuedWriteMerge::apply(records, c.key, c.queue);
    EXPECT_EQ(names(records), c.expected);
  }
}

}  // namespace queued_write_merge_test
