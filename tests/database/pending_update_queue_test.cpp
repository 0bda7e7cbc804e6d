#include "database/pending_update_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace pending_update_queue_test {

CMConfigHandle item(unsigned long id) { return CMConfigHandle::createPermanentHandle(4, id); }

CMDeferredUpdate insertOf(unsigned long parent, unsigned long id) {
  return CMDeferredUpdate(CMDeferredUpdate::kInsert,
                          CMReturnedDataRecord(CMDataBaseKey(item(parent), item(id)),
                                               CMRecordData(4, CMConfigHandle(), 7, nullptr, 0, "NAME")));
}

// The ids of the items queued under `parent`, oldest first.
std::vector<unsigned long> idsUnder(CMPendingUpdateSet& set, unsigned long parent) {
  std::vector<unsigned long> ids;
  if (DataBase_PendingUpdateQueue* queue = set.find(item(parent))) {
    for (const CMQueuedWrite& queued : queue->writes()) ids.push_back(queued.write.getRecord().getKey().getHandle().getId());
  }
  return ids;
}

// Steps of appends and removals: an append names the parent and the item, a removal the
// parent alone (item 0).
struct Step {
  unsigned long parent;
  unsigned long id;
};

// Each write lands in the queue of its own parent in the order appended, whether it
// follows a write under the same parent or not, and also after that parent's queue was
// removed and made again.
TEST(PendingUpdateSet, WritesJoinTheQueueOfTheirParentInOrder) {
  struct Case {
    const char* label;
    std::vector<Step> steps;
    std::vector<unsigned long> under1;
    std::vector<unsigned long> under2;
  };
  const Case cases[] = {
      {"one run", {{1, 10}, {1, 11}, {1, 12}}, {10, 11, 12}, {}},
      {"runs one after the other", {{1, 10}, {1, 11}, {2, 20}, {2, 21}}, {10, 11}, {20, 21}},
      {"parents taking turns", {{1, 10}, {2, 20}, {1, 11}, {2, 21}}, {10, 11}, {20, 21}},
      {"a run's queue removed, then appended to again", {{1, 10}, {1, 0}, {1, 11}}, {11}, {}},
      {"another queue removed in the middle of a run", {{2, 20}, {1, 10}, {2, 0}, {1, 11}}, {10, 11}, {}},
      {"removed, then a run under a new queue", {{1, 10}, {1, 0}, {2, 20}, {1, 11}, {1, 12}}, {11, 12}, {20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CMPendingUpdateSet set;
    const auto unit = std::make_shared<CMCommittingUnit>();
    for (const Step& step : c.steps) {
      if (step.id == 0) {
        const std::vector<unsigned long> queued = idsUnder(set, step.parent);
        CMPendingUpdateSet::Taken taken = set.take(item(step.parent));
        ASSERT_FALSE(taken.empty());
        // The queue leaves whole, its writes with it.
        std::vector<unsigned long> ids;
        for (const CMQueuedWrite& write : taken.mapped().writes()) {
          ids.push_back(write.write.getRecord().getKey().getHandle().getId());
        }
        EXPECT_EQ(ids, queued);
        EXPECT_EQ(set.find(item(step.parent)), nullptr);
      } else {
        set.append(insertOf(step.parent, step.id), unit);
      }
    }
    EXPECT_EQ(idsUnder(set, 1), c.under1);
    EXPECT_EQ(idsUnder(set, 2), c.under2);
    EXPECT_EQ(set.writeCount(), c.under1.size() + c.under2.size());
  }
}

// A parent is ready while its queue holds a write and is not blocked; the quick question
// answers as the list does.
TEST(PendingUpdateSet, AParentIsReadyWhileItsQueueHoldsAWriteAndIsNotBlocked) {
  CMPendingUpdateSet set;
  const auto unit = std::make_shared<CMCommittingUnit>();
  const auto readyIds = [&] {
    std::vector<unsigned long> ids;
    for (const CMConfigHandle& parent : set.readyParents()) ids.push_back(parent.getId());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(set.hasReadyParent(), !ids.empty());
    return ids;
  };
  EXPECT_TRUE(readyIds().empty());
  set.append(insertOf(1, 10), unit);
  set.append(insertOf(2, 20), unit);
  EXPECT_EQ(readyIds(), (std::vector<unsigned long>{1, 2}));
  set.find(item(1))->block();
  EXPECT_EQ(readyIds(), (std::vector<unsigned long>{2}));
  set.find(item(2))->writes().pop_front();
  EXPECT_TRUE(readyIds().empty());
  EXPECT_FALSE(set.take(item(2)).empty());
  EXPECT_TRUE(set.take(item(2)).empty());
  EXPECT_TRUE(readyIds().empty());
}

// The ready parents come in the byte order of their handles, whose identifier is stored
// least significant byte first: the order of their records in the keyed data file.
TEST(PendingUpdateSet, ReadyParentsComeInTheByteOrderOfTheirHandles) {
  struct Case {
    const char* label;
    std::vector<unsigned long> appended;
    std::vector<unsigned long> ready;
  };
  const Case cases[] = {
      {"one parent", {7}, {7}},
      {"ascending identifiers", {1, 2, 3}, {1, 2, 3}},
      {"descending identifiers", {3, 2, 1}, {1, 2, 3}},
      {"the low byte first", {0x2, 0x100, 0x1ff, 0x101}, {0x100, 0x101, 0x2, 0x1ff}},
      {"across the third byte", {0x1, 0xff00, 0x10000}, {0x10000, 0xff00, 0x1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CMPendingUpdateSet set;
    const auto unit = std::make_shared<CMCommittingUnit>();
    for (unsigned long parent : c.appended) set.append(insertOf(parent, parent + 1), unit);
    std::vector<unsigned long> ids;
    for (const CMConfigHandle& parent : set.readyParents()) ids.push_back(parent.getId());
    EXPECT_EQ(ids, c.ready);
  }
}

}  // namespace pending_update_queue_test
