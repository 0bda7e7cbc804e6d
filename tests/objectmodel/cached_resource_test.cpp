// Resource cache entries, their hash set, and the actual-resource request batch's own
// bookkeeping (elements, statuses, inserting returned items).

#include "objectmodel/cached_resource.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "objectmodel/get_actual_resource_request.h"
#include "tests/support/handles.h"
#include "tests/support/test_ports.h"
#include "tests/support/test_resources.h"

namespace cached_resource_test {

using zebtest::handleOf;

// A resource with the name-sharing types and duplicate answer a test gives it.
class SharingResource : public zebtest::TestResource {
 public:
  SharingResource(int number, std::string resourceName, int type, std::vector<int> sharing = {})
      : TestResource(handleOf(4, number), nullptr, nullptr, std::move(resourceName), 1), type_(type),
        sharing_(std::move(sharing)) {}
  CMResourceType getResourceType() const override { return CMResourceType(type_); }
  int getNumDupResourceTypes() const override { return static_cast<int>(sharing_.size()); }
  void getDupResourceTypes(CMResourceType* types, int count) const override {
    for (int i = 0; i < count && i < static_cast<int>(sharing_.size()); ++i) types[i] = sharing_[static_cast<std::size_t>(i)];
  }
  int isDuplicateObject(const CMConfigItem&, const char*) const override { return duplicate ? 1 : 0; }
  bool duplicate = true;

 private:
  int type_;
  std::vector<int> sharing_;
};

CMCachedResource key(const char* name, int type, std::vector<int> sharing = {}) {
  std::vector<CMResourceType> types(sharing.begin(), sharing.end());
  return CMCachedResource(name, CMResourceType(type), static_cast<int>(types.size()), types.data());
}

// The entries, the set and the batch reach no role of the configuration: the ports are
// built without any, so a role asked for fails the test.
class CachedResourceTest : public ::testing::Test {
 protected:
  zebtest::TestPorts ports;
};

TEST_F(CachedResourceTest, NamesAreCutAt99CharactersAndEntriesOfItemsCarryTheirTypes) {
  const std::string long120(120, 'Q');
  struct Case {
    const char* label;
    CMCachedResource entry;
    std::string name;
    int type;
    int sharingCount;
  } cases[] = {
      {"default", CMCachedResource(), "", 0, 0},
      {"null name", CMCachedResource(nullptr, CMResourceType(7), 0, nullptr), "", 7, 0},
      {"four characters", key("ABCD", 7), "ABCD", 7, 0},
      {"99 characters", key(std::string(99, 'Q').c_str(), 7), std::string(99, 'Q'), 7, 0},
      {"120 characters", key(long120.c_str(), 7), std::string(99, 'Q'), 7, 0},
      {"a count above 50", [] {
         std::vector<CMResourceType> types(60, CMResourceType(9));
         return CMCachedResource("Q", CMResourceType(7), 60, types.data());
       }(),
       "Q", 7, 50},
      {"a negative count", [] {
         CMResourceType one(9);
         return CMCachedResource("Q", CMResourceType(7), -3, &one);
       }(),
       "Q", 7, 0},
      {"null item", CMCachedResource(static_cast<CMConfigItem*>(nullptr)), "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(std::string(c.entry.getName()), c.name);
    EXPECT_EQ(c.entry.getNameLength(), static_cast<int>(c.name.size()));
    EXPECT_EQ(c.entry.getResourceType().getType(), c.type);
    EXPECT_EQ(c.entry.getNameSharingTypeCount(), c.sharingCount);
    EXPECT_EQ(c.entry.getResource(), nullptr);
    EXPECT_TRUE(c.entry.getHandle().isNull());
  }

  SharingResource item(1, long120, 4097, {4097, 4098});
  const CMCachedResource fromItem(&item);
  EXPECT_EQ(std::string(fromItem.getName()), std::string(99, 'Q'));
  EXPECT_EQ(fromItem.getResourceType().getType(), 4097);
  ASSERT_EQ(fromItem.getNameSharingTypeCount(), 2);
  EXPECT_EQ(fromItem.getNameSharingTypes()[1].getType(), 4098);
  EXPECT_EQ(fromItem.getResource(), &item);
  EXPECT_EQ(fromItem.getHandle(), item.getHandle());
  // Copies keep every member, the item included.
  CMCachedResource copied;
  copied = fromItem;
  EXPECT_TRUE(copied == fromItem);
  EXPECT_EQ(copied.hash(), fromItem.hash());
  EXPECT_EQ(CMCachedResource(fromItem).getNameSharingTypeCount(), 2);
}

TEST_F(CachedResourceTest, EqualityNeedsTheNameAndATypeThisEntryMayShare) {
  struct Case {
    const char* label;
    CMCachedResource mine;
    CMCachedResource other;
    bool equal;
  } cases[] = {
      {"same name and type", key("Q.IN", 1), key("Q.IN", 1), true},
      {"case counts", key("Q.IN", 1), key("q.in", 1), false},
      {"a longer name", key("Q.IN", 1), key("Q.IN2", 1), false},
      {"other types, nothing shared", key("Q.IN", 1), key("Q.IN", 2), false},
      {"my sharing list names its type", key("Q.IN", 1, {2}), key("Q.IN", 2), true},
      {"a sharing type in both lists", key("Q.IN", 1, {3}), key("Q.IN", 2, {3}), true},
      // Asymmetric: my own type is not looked up in the other's list.
      {"its sharing list names my type", key("Q.IN", 1), key("Q.IN", 2, {1}), false},
      {"equal names, shared type, other name", key("Q.IN", 1, {2}), key("Q.OUT", 2), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.mine.isEqual(&c.other), c.equal);
  }
  // The other side of the asymmetric pair answers the other way.
  EXPECT_TRUE(key("Q.IN", 2, {1}).isEqual(&cases[0].mine));
  // Not a cache entry at all.
  CMCollectableString text("Q.IN");
  EXPECT_FALSE(key("Q.IN", 1).isEqual(&text));
}

TEST_F(CachedResourceTest, EntriesWithItemsAskTheItemsAndIdentityGoesByItem) {
  SharingResource first(1, "Q.IN", 1);
  SharingResource second(2, "Q.IN", 1);
  const CMCachedResource a(&first);
  const CMCachedResource b(&second);
  EXPECT_TRUE(a.isEqual(&b));
  first.duplicate = false;
  EXPECT_FALSE(a.isEqual(&b));
  // A pure key never asks an item.
  const CMCachedResource plain = key("Q.IN", 1);
  EXPECT_TRUE(plain.isEqual(&a));
  EXPECT_TRUE(a.isEqual(&plain));

  // operator==: the same item, or for keys the same name and type.
  EXPECT_TRUE(a == CMCachedResource(&first));
  EXPECT_FALSE(a == b);
  EXPECT_FALSE(a == key("Q.IN", 1));
  EXPECT_TRUE(key("Q.IN", 1) == key("Q.IN", 1, {5}));
  EXPECT_FALSE(key("Q.IN", 1) == key("Q.IN", 2));
  EXPECT_FALSE(key("Q.IN", 1) == a);
}

TEST_F(CachedResourceTest, NamesSharingTheirFirstAndLastFourCharactersHashApart) {
  // Queue-like names: "APP1." ... ".XMITQ", alike at both ends.
  std::set<std::uint32_t> hashes;
  for (int i = 0; i < 1000; ++i) hashes.insert(key(("APP1.ORDERS." + std::to_string(i) + ".XMITQ").c_str(), 1).hash());
  EXPECT_EQ(hashes.size(), 1000u);
  // Equal names hash alike whatever their types and items.
  SharingResource item(1, "ABCD", 3, {4});
  EXPECT_EQ(key("ABCD", 1).hash(), CMCachedResource(&item).hash());
  EXPECT_NE(key("ABCD", 1).hash(), key("ABCE", 1).hash());
}

TEST_F(CachedResourceTest, TheSetFindsByTheKeysEqualityAndGivesEntriesBack) {
  CMCachedResourceSet set(3);
  std::vector<std::unique_ptr<SharingResource>> items;
  for (int i = 0; i < 50; ++i) {
    items.push_back(std::make_unique<SharingResource>(i + 1, "SYS.Q" + std::to_string(i) + ".END", 1 + i % 2));
    set.insert(new CMCachedResource(items.back().get()));
  }
  EXPECT_EQ(set.entries(), 50u);
  EXPECT_GT(set.buckets(), 3u);  // grown as the entries came

  struct Case {
    const char* label;
    CMCachedResource key;
    const CMConfigItem* found;
  } cases[] = {
      {"name and type", key("SYS.Q7.END", 2), items[7].get()},
      {"name, other type", key("SYS.Q7.END", 1), nullptr},
      {"name, type shared by the key", key("SYS.Q7.END", 1, {2}), items[7].get()},
      {"unknown name", key("SYS.Q77.END", 2), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const CMCachedResource* entry = set.find(c.key);
    EXPECT_EQ(entry != nullptr ? entry->getResource() : nullptr, c.found);
  }
  EXPECT_EQ(set.findByName("SYS.Q8.END")->getResource(), items[8].get());
  EXPECT_EQ(set.findByName("SYS.Q8"), nullptr);

  // Two entries of one name: both are found, and a removed one is gone.
  set.insert(new CMCachedResource(items[7].get()));
  EXPECT_EQ(set.findAll(key("SYS.Q7.END", 2)).size(), 2u);
  CMCachedResource* first = set.find(key("SYS.Q7.END", 2));
  std::unique_ptr<CMCachedResource> taken = set.remove(first);
  EXPECT_EQ(taken.get(), first);
  EXPECT_EQ(set.remove(first), nullptr);
  EXPECT_EQ(set.findAll(key("SYS.Q7.END", 2)).size(), 1u);
  EXPECT_EQ(set.entries(), 50u);

  int visited = 0;
  set.forEach([&](CMCachedResource&) { ++visited; });
  EXPECT_EQ(visited, 50);
  EXPECT_EQ(set.takeAll().size(), 50u);
  EXPECT_TRUE(set.isEmpty());
  EXPECT_EQ(set.find(key("SYS.Q7.END", 2)), nullptr);
}

TEST_F(CachedResourceTest, ABatchRecordsResultsOnlyForItsOwnElements) {
  // Defined items are not the batch's: this one outlives it.
  auto definedItem = std::make_unique<SharingResource>(9, "Q2", 1);
  SharingResource* defined = definedItem.get();
  CMGetActualResourceRequest batch;
  batch.defineResourceRequest("Q1", CMResourceType(1), nullptr);
  batch.defineResourceRequest(defined);
  ASSERT_EQ(batch.entries(), 2u);
  EXPECT_EQ(batch.at(1)->getResourceName(), "Q2");
  EXPECT_EQ(batch.getConfigItem(1), defined);

  struct Case {
    long index;
    int answer;
  } cases[] = {{-1, 0}, {0, 1}, {1, 1}, {2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    auto item = std::make_unique<SharingResource>(20 + static_cast<int>(c.index), "A", 1);
    const int answer = batch.insertActualResource(c.index, item.get());
    EXPECT_EQ(answer, c.answer);
    if (answer == 1) item.release();  // the element owns it now
    EXPECT_EQ(batch.setStatus(c.index, RCMStatus(6057, 8, 1), nullptr), c.answer);
    EXPECT_EQ(batch.getConfigItem(c.index), c.index == 1 ? defined : nullptr);
  }
  EXPECT_EQ(batch.at(0)->getActualItemCount(), 1u);

  // The first error stays; each text given replaces the one before.
  const CMSubstitutionText first(1, "first");
  const CMSubstitutionText second(1, "second");
  batch.setStatus(0, RCMStatus(6124), &first);
  batch.setStatus(0, RCMStatus(6163), &second);
  EXPECT_EQ(batch.at(0)->getStatus(), RCMStatus(6057, 8, 1));
  EXPECT_EQ(std::string(batch.at(0)->getSubText()), "second");

  // An item that cannot exist in the actual system is not asked for.
  EXPECT_EQ(batch.at(0)->itemCanExistInActual(), 1);
  EXPECT_EQ(batch.at(1)->itemCanExistInActual(), 1);
  defined->cannotExist = 0x4217D4;
  EXPECT_EQ(batch.at(1)->itemCanExistInActual(), 0);
}

}  // namespace cached_resource_test
