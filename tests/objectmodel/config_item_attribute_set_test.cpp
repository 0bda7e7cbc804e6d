/*
 * Exercises how an item's attribute set gives up its parsed attributes when idle and gets them
 * back, from the stored record or from a text kept unparsed. The base fixture puts one text both
 * into an item and into a fake record store, so a released set can be reloaded with equal content.
 * The tests measure idle time from getLastLoaded() and watch the restore mark, the entry count and
 * the store's read count to tell a reload from a set that was left alone. The derived fixture
 * creates items while parsing is deferred, so that the first use of a set, by one thread or by
 * several at once, has to do the parsing.
 */
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <vector>

#include "objectmodel/config_item.h"
#include "objectmodel/config_item_attribute_set.h"
#include "tests/support/framework_thread.h"
#include "tests/support/scoped_item_clock.h"
#include "tests/support/test_ports.h"

namespace config_item_attribute_set_test {

constexpr const char* kStored = "<5;0;1;stored;>";

class ItemAttributeSetTest : public testing::Test {
 protected:
  // Members are built in declaration order, so the ports, the store and the clock exist before the
  // items made in this body, and they outlive them on destruction.
  ItemAttributeSetTest() : clock_(CMTime(1'000'000)) {
    parent_ = std::make_unique<CMConfigItem>(CMObjectType(1), CMConfigHandle::createPermanentHandle(1, 1), nullptr,
                                             nullptr, nullptr, &configuration_, 0);
    item_ = new CMConfigItem(CMObjectType(4), CMConfigHandle::createPermanentHandle(4, 2), parent_.get(), nullptr,
                             kStored, &configuration_, 0);
    item_->setInDatabase(1);
    // The record is found by the parent's and the item's handles together. It holds the same text
    // the item was built from, so a reload can be checked against kStored.
    store_.records().put(parent_->getHandle(), item_->getHandle(), kStored);
  }

  CMConfigItemAttributeSet& set() { return item_->getAttributeSet(); }
  // Counting from the set's own load time keeps the idle limits independent of the clock's start
  // value.
  CMTime loadedPlus(int seconds) { return set().getLastLoaded() + seconds; }
  std::string text() {
    char buf[200];
    set().getCharAttribute(buf, sizeof buf);
    return buf;
  }

  // Must stay the first member: store_ refers into it and both items keep its address.
  zebtest::TestPorts configuration_;
  zebtest::FakeStore& store_ = configuration_.buildStore();
  zebtest::ScopedItemClock clock_;
  std::unique_ptr<CMConfigItem> parent_;
  CMConfigItem* item_ = nullptr;  // owned by parent_
};

TEST_F(ItemAttributeSetTest, ReleasedOnlyAfterTheIdleTime) {
  EXPECT_EQ(set().getLock().getName(), std::string("AttributeSetLock"));
  EXPECT_EQ(set().getLock().getLockLevel(), 7);
  // The limit itself still counts as in use: with 600 allowed, 600 seconds after the load nothing
  // is released, and one second more is enough.
  EXPECT_EQ(set().freeStorage(loadedPlus(600), 600), 0);
  EXPECT_EQ(set().entries(), 1u);
  EXPECT_EQ(set().freeStorage(loadedPlus(601), 600), 1);
  EXPECT_EQ(set().isRestoreRequired(), 1);
  EXPECT_EQ(set().entries(), 0u);
  // Already released: nothing more to do.
  EXPECT_EQ(set().freeStorage(loadedPlus(5000), 600), 0);
}

TEST_F(ItemAttributeSetTest, KeptWithAnUnwrittenChange) {
  // Releasing now would lose the change, since a reload could only bring back the record's older
  // text. That is why even 10,000 idle seconds do not release the set.
  item_->setAttributesChanged(1);
  EXPECT_EQ(set().freeStorage(loadedPlus(10'000), 600), 0);
  EXPECT_EQ(set().entries(), 1u);
}

TEST_F(ItemAttributeSetTest, KeptWhileAnotherThreadUsesIt) {
  // The first latch tells the test that the reader has the lock; the second keeps the reader
  // holding it until the release has been tried.
  std::latch held(1), done(1);
  zebtest::FrameworkThread reader([&] {
    set().okToUse(kLockShared, kLockWait);
    held.count_down();
    done.wait();
    set().doneWith(kLockShared);
  });
  held.wait();
  // The release has to give up at once instead of waiting for the lock: the reader lets go only
  // after the count-down below, so a waiting call would hang both threads.
  EXPECT_EQ(set().freeStorage(loadedPlus(10'000), 600), 0);
  done.count_down();
  reader.join();
  EXPECT_EQ(set().entries(), 1u);
}

TEST_F(ItemAttributeSetTest, ReloadedFromTheRecordOnNextUse) {
  ASSERT_EQ(set().freeStorage(loadedPlus(601), 600), 1);
  // Moving the clock makes the new load time differ from the old one, so the comparison with
  // clock_.now() proves that the reload stamps the set afresh.
  clock_.advance(3600);
  const CMAttribute* found = set().findAttrKey(CMAttributeKey(5, 0));
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(set().isRestoreRequired(), 0);
  EXPECT_EQ(set().getLastLoaded(), clock_.now());
  EXPECT_EQ(text(), kStored);
  // One read serves both the lookup and the later text(): once reloaded, the set does not go back
  // to the store.
  EXPECT_EQ(store_.records().readCount(), 1);
}

TEST_F(ItemAttributeSetTest, NoWaitWithoutReloadLeavesItReleased) {
  ASSERT_EQ(set().freeStorage(loadedPlus(601), 600), 1);
  // The last argument, 0, asks for the lock without a reload. The lock is granted although the
  // content is still gone, so a caller who asks this way must not expect attributes.
  EXPECT_EQ(set().okToUse(kLockExclusive, kLockNoWait, 0), kLockGranted);
  set().doneWith(kLockExclusive);
  EXPECT_EQ(set().isRestoreRequired(), 1);
  EXPECT_EQ(store_.records().readCount(), 0);
}

TEST_F(ItemAttributeSetTest, OwnerWithoutRecordBecomesEmptyAndLoaded) {
  ASSERT_EQ(set().freeStorage(loadedPlus(601), 600), 1);
  // Without a record there is nothing to read, so the set ends up empty with its mark cleared, and
  // the store is not asked.
  item_->setInDatabase(0);
  EXPECT_EQ(set().findAttrKey(CMAttributeKey(5, 0)), nullptr);
  EXPECT_EQ(set().isRestoreRequired(), 0);
  EXPECT_EQ(store_.records().readCount(), 0);
}

TEST_F(ItemAttributeSetTest, FailedReloadKeepsTheMarkAndRefusesChanges) {
  ASSERT_EQ(set().freeStorage(loadedPlus(601), 600), 1);
  store_.records().setFailReads(true);
  // A failed read answers 0 and keeps the mark, which is what lets a later use try again.
  EXPECT_EQ(set().restoreFromDataBase(), 0);
  EXPECT_EQ(set().isRestoreRequired(), 1);

  auto attribute = std::make_unique<CMAttribute>(6, 0);
  // Were the insert accepted here, the set would hold attribute 6 alone and could pass for loaded
  // without the stored attribute 5. A refusal returns null and leaves ownership with the
  // unique_ptr.
  EXPECT_EQ(set().insert(attribute.get()), nullptr);  // still the caller's
  EXPECT_EQ(set().insertIfUnique(attribute.get()), 0);
  EXPECT_EQ(set().isRestoreRequired(), 1);
  EXPECT_EQ(set().entries(), 0u);

  // The next use after the store is back reloads the stored attributes.
  store_.records().setFailReads(false);
  // The insert reloads first and adds afterwards. Returning the same pointer means the set has
  // taken the attribute, so the unique_ptr must let go of it on the next line.
  EXPECT_EQ(set().insert(attribute.get()), attribute.get());
  attribute.release();
  EXPECT_EQ(set().isRestoreRequired(), 0);
  EXPECT_EQ(text(), std::string(kStored) + "<6;0;0;>");
}

TEST_F(ItemAttributeSetTest, MissingDatabaseIsAFailedReload) {
  ASSERT_EQ(set().freeStorage(loadedPlus(601), 600), 1);
  store_.setDataBaseAvailable(false);
  // An unreachable database counts as a failed reload, not as an item without attributes;
  // otherwise the set would be marked loaded while empty.
  EXPECT_EQ(set().restoreFromDataBase(), 0);
  store_.setDataBaseAvailable(true);
  store_.records().put(parent_->getHandle(), item_->getHandle(), kStored);
  EXPECT_EQ(set().restoreFromDataBase(), 1);
  EXPECT_EQ(text(), kStored);
}

TEST_F(ItemAttributeSetTest, AssignmentCountsAsLoaded) {
  ASSERT_EQ(set().freeStorage(loadedPlus(601), 600), 1);
  set() = "<7;0;1;new;>";
  // The assigned text replaces the whole content, so nothing is left to restore and the old record
  // must not be read over it.
  EXPECT_EQ(set().isRestoreRequired(), 0);
  EXPECT_EQ(text(), "<7;0;1;new;>");
  EXPECT_EQ(store_.records().readCount(), 0);
}

// Items made while parsing is deferred, as a start-up load makes them: each keeps its
// stored text unread until its first use.
class UnreadAttributeSetTest : public ItemAttributeSetTest {
 protected:
  // Doubled separators, a '>' inside a value and the symbolic parameters (attribute 1).
  static constexpr const char* kText = "<1;0;1;NODE=N1,PORT=1414;><8;0;2;Q;;1;a>>b;><300;0;1;x;>";
  // Values long enough that the first read leaves them in the kept text's storage.
  static constexpr const char* kLongText =
      "<1;0;1;NODE=N2,PORT=5000,CHANNEL=TO.NODE.TWO;><8;0;2;ITEM.NAME.ONE;;A;a>>b;>"
      "<300;0;1;a value long enough to lie outside its attribute;>";

  // The guard lives until the return, so the item is constructed while parsing is deferred and
  // keeps its text as it is. Handle numbers count up from 100, clear of the numbers used by the
  // base fixture.
  CMConfigItem* makeUnread(const char* text = kText) {
    CMConfigItemAttributeSet::DeferParsing deferred;
    auto* item = new CMConfigItem(CMObjectType(4), CMConfigHandle::createPermanentHandle(4, next_++), parent_.get(),
                                  nullptr, text, &configuration_, 0);
    item->setInDatabase(1);
    return item;  // owned by parent_
  }
  static std::string textOf(const CMConfigItemAttributeSet& set) {
    // The buffer is sized by the set itself, and returning through c_str() cuts the string at the
    // first null, so a terminator does not disturb comparisons.
    std::string out(static_cast<std::size_t>(set.getCharAttributeSize()), '\0');
    set.getCharAttribute(out.data(), static_cast<int>(out.size()));
    return out.c_str();
  }

  unsigned long next_ = 100;
};

TEST_F(UnreadAttributeSetTest, TheFirstUseReadsTheKeptTextWhateverItAsks) {
  struct Case {
    const char* use;
    std::function<void(CMConfigItem&)> first;
    // The text afterwards: the kept text byte for byte unless the use changed it.
    std::string after = kText;
  };
  // Each case runs on a fresh unread item, because only the first use of a set can show whether
  // that kind of use triggers the parsing.
  const std::vector<Case> cases = {
      {"findAttrKey",
       [](CMConfigItem& item) { EXPECT_NE(item.getAttributeSet().findAttrKey(CMAttributeKey(300, 0)), nullptr); }},
      {"text", [](CMConfigItem& item) { EXPECT_EQ(textOf(item.getAttributeSet()), kText); }},
      {"entries", [](CMConfigItem& item) { EXPECT_EQ(item.getAttributeSet().entries(), 3u); }},
      {"isEmpty", [](CMConfigItem& item) { EXPECT_FALSE(item.getAttributeSet().isEmpty()); }},
      {"iterator",
       [](CMConfigItem& item) {
         CMAttributeSetIterator it(item.getAttributeSet(), kLockShared);
         int seen = 0;
         while (it.getNext() != nullptr) ++seen;
         EXPECT_EQ(seen, 3);
       }},
      {"exclusive insert",
       [](CMConfigItem& item) {
         // The set takes over the attribute when insert returns it. The expected text shows key 6
         // placed between 1 and 8: attributes are written in key order, not in order of arrival.
         auto* added = new CMAttribute(6, 0);
         ASSERT_EQ(item.getAttributeSet().insert(added), added);
         EXPECT_EQ(item.getAttributeSet().entries(), 4u);
       },
       "<1;0;1;NODE=N1,PORT=1414;><6;0;0;><8;0;2;Q;;1;a>>b;><300;0;1;x;>"},
      {"symbolic parameters",
       [](CMConfigItem& item) {
         const CMSymParmSet& parms = item.getSymParms();
         // Attribute 1, "NODE=N1,PORT=1414", splits at the comma into two parameters, so index 1
         // is PORT.
         ASSERT_EQ(parms.entries(), 2u);
         EXPECT_STREQ(parms[1]->getName(), "PORT");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.use);
    CMConfigItem* item = makeUnread();
    ASSERT_EQ(item->getAttributeSet().isTextUnread(), 1);
    c.first(*item);
    // The flags must be checked before the text is compared, since textOf() is itself a use that
    // would read the kept text.
    EXPECT_EQ(item->getAttributeSet().isTextUnread(), 0);
    EXPECT_EQ(item->getAttributeSet().isRestoreRequired(), 0);
    EXPECT_EQ(textOf(item->getAttributeSet()), c.after);
  }
  // The store was never asked: the kept text is all the set needs.
  EXPECT_EQ(store_.records().readCount(), 0);
}

TEST_F(UnreadAttributeSetTest, ReplacedOrClearedBeforeItIsReadTheTextIsDropped) {
  CMConfigItem* replaced = makeUnread();
  replaced->getAttributeSet() = "<7;0;1;new;>";
  EXPECT_EQ(replaced->getAttributeSet().isTextUnread(), 0);
  EXPECT_EQ(textOf(replaced->getAttributeSet()), "<7;0;1;new;>");

  CMConfigItem* cleared = makeUnread();
  // Clearing has to drop the kept text as well, or the entries() call below would parse it and
  // bring three attributes back.
  cleared->getAttributeSet().clearAndDestroy();
  EXPECT_EQ(cleared->getAttributeSet().isTextUnread(), 0);
  EXPECT_EQ(cleared->getAttributeSet().entries(), 0u);

  // An unread set is not released: it holds nothing but its text.
  CMConfigItem* idle = makeUnread();
  EXPECT_EQ(idle->getAttributeSet().freeStorage(idle->getAttributeSet().getLastLoaded() + 10'000, 600), 0);
  EXPECT_EQ(idle->getAttributeSet().isTextUnread(), 1);
}

TEST_F(UnreadAttributeSetTest, ConcurrentFirstReadersAllSeeTheWholeSet) {
  constexpr int kReaders = 8;
  for (int round = 0; round < 40; ++round) {
    // Alternates between short values and values long enough to stay in the kept text's storage,
    // so both ways of holding a value meet concurrent first reads.
    const char* const stored = round % 2 == 0 ? kText : kLongText;
    CMConfigItem* item = makeUnread(stored);
    std::latch start(kReaders);
    std::vector<std::string> seen(kReaders);
    std::vector<std::unique_ptr<zebtest::FrameworkThread>> readers;
    for (int r = 0; r < kReaders; ++r) {
      readers.push_back(std::make_unique<zebtest::FrameworkThread>([&, r] {
        // No reader goes on until the last one has arrived, which makes the first reads overlap as
        // far as possible.
        start.arrive_and_wait();
        // Each thread writes only its own slot of a vector sized beforehand, so no lock is needed;
        // the slots are compared after the joins.
        seen[r] = textOf(item->getAttributeSet());
      }));
    }
    for (auto& reader : readers) reader->join();
    for (const std::string& text : seen) EXPECT_EQ(text, stored);
  }
}

// The first read leaves long values in the kept text's storage: they must stand a
// change, a release and the reload from the stored record like any parsed values.
TEST_F(UnreadAttributeSetTest, ValuesReadInTheKeptTextsStorageStandChangesAndRelease) {
  CMConfigItem* item = makeUnread(kLongText);
  // makeUnread() only marks the item as being in the database. The release below needs a real
  // record to reload from.
  store_.records().put(parent_->getHandle(), item->getHandle(), kLongText);
  CMConfigItemAttributeSet& set = item->getAttributeSet();
  EXPECT_EQ(set.getAttributeValue(CMAttributeKey(300, 0)), "a value long enough to lie outside its attribute");
  EXPECT_EQ(textOf(set), kLongText);

  // Released while idle, then read back from the record.
  ASSERT_EQ(set.freeStorage(set.getLastLoaded() + 10'000, 600), 1);
  EXPECT_EQ(textOf(set), kLongText);
  EXPECT_EQ(store_.records().readCount(), 1);

  // A value changed where it stands, in a set read from a kept text once more.
  CMConfigItem* changed = makeUnread(kLongText);
  {
    CMAttributeSetHold hold(changed->getAttributeSet(), kLockExclusive);
    // The qualified name calls the base class's lookup directly. The exclusive hold must come
    // first, as it covers both this lookup and the change to the value.
    CMAttribute* value = changed->getAttributeSet().CMAttributeSet::findAttrKey(CMAttributeKey(300, 0));
    ASSERT_NE(value, nullptr);
    value->clearValues();
    ASSERT_TRUE(value->setValue("another value, longer than the one the text held there").OK());
  }
  EXPECT_EQ(changed->getAttributeSet().getAttributeValue(CMAttributeKey(300, 0)),
            "another value, longer than the one the text held there");
  // The neighbour of the changed attribute is intact. Its stored "ITEM.NAME.ONE;;A" reads back
  // with a single semicolon, because a doubled separator stands for one inside a value.
  EXPECT_EQ(changed->getAttributeSet().getAttributeValue(CMAttributeKey(8, 0)), "ITEM.NAME.ONE;A");
}

}  // namespace config_item_attribute_set_test
