/*
 * Checks the default behaviour of the collectable base, the factory that makes collectables by
 * number or name, and the string class that replaces the defaults with answers drawn from its
 * text. Copies, new species and factory products come back as raw pointers that the caller owns,
 * so the tests put them into unique_ptr. The allocation count and the factory's registrations are
 * static state shared by the whole process: a test measures differences against an earlier reading
 * and takes out the registration it added.
 */
#include "foundation/collectable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace collectable_test {

TEST(CollectableTest, BaseAnswersClassIdZero) {
  CMCollectable c;
  EXPECT_EQ(c.isA(), 0);
  EXPECT_EQ(CMCollectable::classIsA(), 0);
}

TEST(CollectableTest, NewSpeciesAndCopyComeFromTheFrameworkAllocator) {
  CMCollectable c;
  // Read before the two objects are made, because whatever else is allocated by then is counted as
  // well.
  std::size_t before = CMMemoryManager::currentAllocation();
  std::unique_ptr<CMCollectable> species(c.newSpecies());
  std::unique_ptr<CMCollectable> copy(c.copy());
  // Two objects were made, so the growth is twice one block: the object's size, plus a prefix when
  // the heap trace is on.
  EXPECT_EQ(CMMemoryManager::currentAllocation() - before,
            2 * (sizeof(CMCollectable) + (CMMemoryManager::heapTrace() == CMMemoryManager::kHeapTraceOn
                                              ? CMMemoryManager::kPrefixSize
                                              : 0)));
  EXPECT_EQ(species->isA(), 0);
  EXPECT_NE(species.get(), &c);
  EXPECT_NE(copy.get(), &c);
  // Released by hand rather than at scope end, so that the count can be seen to fall back to its
  // starting value.
  species.reset();
  copy.reset();
  EXPECT_EQ(CMMemoryManager::currentAllocation(), before);
}

TEST(CollectableTest, BaseComparesByIdentityAndAddress) {
  // Elements of one array have a defined address order, so objects[0] must compare lower; two
  // separate locals would give no such guarantee.
  CMCollectable objects[2];
  CMCollectable& low = objects[0];
  CMCollectable& high = objects[1];
  EXPECT_TRUE(low.isEqual(&low));
  EXPECT_FALSE(low.isEqual(&high));
  EXPECT_FALSE(low.isEqual(nullptr));
  EXPECT_EQ(low.compareTo(&low), 0);
  EXPECT_EQ(low.compareTo(&high), -1);
  EXPECT_EQ(high.compareTo(&low), 1);
  // The cast keeps the low bits of the address that fit an unsigned.
  EXPECT_EQ(low.hash(), static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(&low)));
}

TEST(CollectableTest, FactoryMakesTheBaseByNumberAndByName) {
  // Naming the type selects the lookup by number; a bare 0 could also be taken as a null name
  // pointer.
  std::unique_ptr<CMCollectable> byId(CMClassFactory::create(CMCollectable::ClassID{0}));
  ASSERT_NE(byId, nullptr);
  EXPECT_EQ(byId->isA(), 0);
  std::unique_ptr<CMCollectable> byName(CMClassFactory::create("CMCollectable"));
  ASSERT_NE(byName, nullptr);
  EXPECT_EQ(byName->isA(), 0);
  EXPECT_EQ(CMClassFactory::create(CMCollectable::ClassID{12345}), nullptr);
  EXPECT_EQ(CMClassFactory::create("CMNoSuchClass"), nullptr);
}

TEST(CollectableTest, FactoryRegistrationCanBeAddedAndRemoved) {
  constexpr CMCollectable::ClassID kId = 0x7000;
  CMClassFactory::add(kId, "CMTestString", []() -> CMCollectable* { return new CMCollectableString("made"); });
  std::unique_ptr<CMCollectable> made(CMClassFactory::create("CMTestString"));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(static_cast<std::string&>(dynamic_cast<CMCollectableString&>(*made)), "made");
  // Removal goes by number, although the object above was made by name.
  CMClassFactory::remove(kId);
  EXPECT_EQ(CMClassFactory::create(kId), nullptr);
}

TEST(CollectableStringTest, ComparesHashesAndEqualsByText) {
  CMCollectableString a("QM1.QUEUE");
  CMCollectableString b(std::string("QM1.QUEUE"));
  CMCollectableString c("QM2");
  EXPECT_EQ(a.isA(), CMCollectableString::kClassId);
  EXPECT_NE(a.isA(), 0);
  EXPECT_TRUE(a.isEqual(&b));
  EXPECT_FALSE(a.isEqual(&c));
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_NE(a.hash(), c.hash());
  EXPECT_EQ(a.compareTo(&b), 0);
  // The third character decides, '1' before '2', so the longer text is the lesser one.
  EXPECT_EQ(a.compareTo(&c), -1);
  EXPECT_EQ(c.compareTo(&a), 1);

  CMCollectable other;
  EXPECT_FALSE(a.isEqual(&other));
  EXPECT_FALSE(a.isEqual(nullptr));
}

TEST(CollectableStringTest, HashIsFixedAcrossRuns) {
  // Orders derived from the hash reach stored text, so its values are pinned.
  const struct {
    const char* text;
    // These are 32-bit FNV-1a values; the empty text mixes in no byte and so yields the starting
    // value itself.
    std::uint32_t hash;
  } cases[] = {{"", 2166136261u}, {"a", 0xE40C292Cu}, {"foobar", 0xBF9CF968u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CMCollectableString(c.text).hash(), c.hash);
  }
}

TEST(CollectableStringTest, ConstructorsAndCopies) {
  EXPECT_TRUE(CMCollectableString().empty());
  // The cast picks the constructor from a C string, where null counts as empty text.
  EXPECT_TRUE(CMCollectableString(static_cast<const char*>(nullptr)).empty());
  std::string whole = "PREFIX.NAME";
  // "PREFIX." is seven characters long, so the view starts at "NAME".
  CMCollectableString sub(std::string_view(whole).substr(7));
  EXPECT_EQ(static_cast<std::string&>(sub), "NAME");

  CMCollectableString original("TEXT");
  std::unique_ptr<CMCollectable> copy(original.copy());
  ASSERT_EQ(copy->isA(), CMCollectableString::kClassId);
  EXPECT_TRUE(copy->isEqual(&original));
  std::unique_ptr<CMCollectable> species(original.newSpecies());
  EXPECT_TRUE(static_cast<std::string&>(dynamic_cast<CMCollectableString&>(*species)).empty());

  CMCollectableString assigned;
  assigned = original;
  EXPECT_TRUE(assigned.isEqual(&original));
}

}  // namespace collectable_test
