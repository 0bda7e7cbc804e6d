/*
 * Checks how an item's attribute values are worked out: its own values come first, then those of
 * its prototype chain, with symbols replaced from the point of view of the item being read. The
 * tests build small items from attribute text, read them, and often change a value, a global
 * variable or a prototype link before reading again. The lastCacheValid field and resolvedCache()
 * then tell whether an answer came from the item's cache or from a rebuild. The fixture pins time
 * and owns the prototypes, which must outlive the items based on them. Later tests cover derived
 * keys, the unresolved view and the copying of symbolic parameters and names.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "objectmodel/config_item.h"
#include "tests/support/named_test_item.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/scoped_item_clock.h"
#include "tests/support/test_ports.h"

namespace config_item_resolution_test {

using zebtest::NamedItem;

constexpr int kPrototype = 12;
constexpr int kResource = 4;

std::string resolved(const CMConfigItem& item, int key) {
  CMAttribute out;
  if (!item.getResolvedAttribute(out, key)) return "<none>";
  std::string value;
  out.getValue(value, 0);
  return value;
}

CMAttribute attributeOf(int key, const char* value) {
  CMAttribute attribute{CMAttributeKey(key)};
  attribute.setValue(value);
  return attribute;
}

// Time, configuration and roles are members declared in dependency order: time is pinned before
// the roles are built and stays pinned until they are gone.
class ResolutionTest : public ::testing::Test {
 protected:
  // Marks the item as a prototype and hands it to the owned list. The returned pointer stays valid
  // until the fixture is destroyed, which is after the local items of a test body are gone.
  NamedItem* prototypeItem(unsigned long id, const CMConfigItem* basedOn, const char* text, const char* name) {
    auto* item = new NamedItem(kPrototype, id, nullptr, basedOn, text, name);
    item->prototype = 1;
    owned.emplace_back(item);
    return item;
  }

  zebtest::ScopedTimeZone zone{"UTC"};
  // The moment is 2026-12-13 08:05:09 UTC. The expected DATE, JDATE and TIME texts below all
  // derive from it.
  zebtest::ScopedItemClock clock{
      CMTime(std::chrono::year_month_day{std::chrono::year(2026), std::chrono::month(12), std::chrono::day(13)}, 8,
             5, 9, CMTime::Zone::kUtc)};
  zebtest::TestPorts configuration;
  zebtest::FakeSessions& sessions = configuration.buildSessions();
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  zebtest::FakeApplications& applications = configuration.buildApplications();
  zebtest::FakeStore& storeRole = configuration.buildStore();
  // Declared last and so destroyed first: the prototypes go while the configuration and its roles
  // still exist.
  std::vector<std::unique_ptr<NamedItem>> owned;
};

TEST_F(ResolutionTest, OwnValuesWinAndThePrototypeChainFillsWithTheItemsSymbols) {
  // Key 7 refers to Q, which no prototype defines, so its text depends on the item that reads it.
  // Key 6 is set here and on MID, to show that the nearer level wins.
  NamedItem* deep = prototypeItem(1, nullptr, "<7;0;1;deep-&Q;><6;0;1;deep;>", "DEEP");
  NamedItem* middle = prototypeItem(2, deep, "<6;0;1;mid;><5;0;1;proto;>", "MID");
  NamedItem mine(kResource, 3, nullptr, middle, "<1;0;1;Q=mine;><5;0;1;own-&Q;>", "A");
  NamedItem other(kResource, 4, nullptr, middle, "<1;0;1;Q=other;>", "B");
  // For key 7 the text "deep-&Q" comes from two levels up and takes Q from the reader: "deep-mine"
  // for A and "deep-other" for B. Key 5 is A's own value, while B falls back to "proto" from MID.
  // Key 8 exists nowhere in the chain.
  const struct {
    const NamedItem* item;
    int key;
    const char* expected;
  } cases[] = {
      {&mine, 5, "own-mine"},   {&mine, 6, "mid"},      {&mine, 7, "deep-mine"},
      {&other, 5, "proto"},     {&other, 7, "deep-other"}, {&mine, 8, "<none>"},
      {&other, 7, "deep-other"},  // read twice: the prototype's answer is not kept for another item
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.item->name + " " + std::to_string(c.key));
    EXPECT_EQ(resolved(*c.item, c.key), c.expected);
  }
  // Reading B in between must not have changed what A gets from the shared prototypes.
  EXPECT_EQ(resolved(mine, 7), "deep-mine");
}

TEST_F(ResolutionTest, SymbolPrecedence) {
  // The definitions overlap in steps: A exists at all levels, B from the group up, C in the system
  // and the prototype, D in the prototype and the globals, E in the globals alone.
  applications.setGlobalVariable("A", "glob");
  applications.setGlobalVariable("D", "glob");
  applications.setGlobalVariable("E", "glob");
  NamedItem* prototype = prototypeItem(1, nullptr, "<1;0;1;A=p,B=p,C=p,D=p;>", "P");
  NamedItem system(2, 2, nullptr, nullptr, "<1;0;1;A=sys,B=sys,C=sys;>", "SYS");
  auto* group = new NamedItem(3, 3, &system, nullptr, "<1;0;1;A=grp,B=grp;>", "GRP");
  // A dot ends a symbol name, so "&A./" gives the value followed by a slash.
  auto* item = new NamedItem(kResource, 4, group, prototype, "<1;0;1;A=own;><5;0;1;&A./&B./&C./&D./&E./&DATE.;>", "Q");
  // Read from left to right, this is the search order: the item itself, its parents upward, its
  // prototype, then the global variables. DATE is defined at none of these levels and comes from
  // the pinned clock.
  EXPECT_EQ(resolved(*item, 5), "own/grp/sys/p/glob/261213");
  // A parameter of the item's own named DATE hides the dynamic one. The second symbol yields no
  // text here, so the result ends right after the slash.
  auto* hiding = new NamedItem(kResource, 5, group, nullptr, "<1;0;1;DATE=mine;><5;0;1;&DATE./&CFGSYSNM.;>", "H");
  EXPECT_EQ(resolved(*hiding, 5), "mine/");
}

TEST_F(ResolutionTest, DynamicParametersFromThePinnedClockAndTheSession) {
  sessions.setActiveSessionUserId("operator7");
  NamedItem item(kResource, 1, nullptr, nullptr, nullptr, "I");
  CMSymParmSet parms;
  item.getDynamicParms(parms);
  const struct {
    const char* name;
    // The user id is turned to upper case. JDATE is the two-digit year and the day of the year: 13
    // December 2026 is day 334 + 13 = 347, which gives 26347.
    const char* value;
  } expected[] = {{"USERID", "OPERATOR7"}, {"JDATE", "26347"}, {"DATE", "261213"}, {"TIME", "080509"}};
  // The count is asserted first, because the loop and the later read of entry 3 index by position.
  // The order of the entries is part of what is checked.
  ASSERT_EQ(parms.entries(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_STREQ(parms[i]->getName(), expected[i].name);
    EXPECT_STREQ(parms[i]->getValue(), expected[i].value);
    EXPECT_EQ(parms[i]->getType(), CMSymParm::kDynamicParm);
  }
  zebtest::ScopedTimeZone tokyo("Asia/Tokyo");  // local calendar: 17:05:09 the same day
  CMSymParmSet local;
  item.getDynamicParms(local);
  // Entry 3 is TIME. The clock still gives the same moment and just the zone has changed, so the
  // nine hours show that local time is used.
  EXPECT_STREQ(local[3]->getValue(), "170509");
}

TEST_F(ResolutionTest, CacheIsRebuiltOnlyWhenWhatItUsedMoved) {
  applications.setGlobalVariable("G", "1");
  NamedItem plain(kResource, 1, nullptr, nullptr, "<5;0;1;plain;>", "P");
  NamedItem symbolic(kResource, 2, nullptr, nullptr, "<5;0;1;&G;>", "S");
  NamedItem* prototype = prototypeItem(3, nullptr, "<6;0;1;v1;>", "PR");
  NamedItem based(kResource, 4, nullptr, prototype, nullptr, "B");
  // Fills the caches before anything moves. The item B has no value for key 5, but the read still
  // gives it a cache to check later.
  for (NamedItem* item : {&plain, &symbolic, &based}) resolved(*item, 5);

  applications.setGlobalVariable("G", "2");
  EXPECT_EQ(resolved(plain, 5), "plain");
  EXPECT_EQ(plain.lastCacheValid, 1);  // no symbols used: kept
  EXPECT_EQ(resolved(symbolic, 5), "2");
  // A value of 0 means that a cache was there but found out of date, and 1 means that it was
  // current. The next read of the same key therefore gives 1.
  EXPECT_EQ(symbolic.lastCacheValid, 0);
  EXPECT_EQ(resolved(symbolic, 5), "2");
  EXPECT_EQ(symbolic.lastCacheValid, 1);

  EXPECT_EQ(resolved(based, 6), "v1");
  // The change is made on the prototype alone. The item based on it must notice at its next read,
  // without being told.
  ASSERT_EQ(prototype->setAttribute(attributeOf(6, "v2"), 1, 0, nullptr), 0u);
  EXPECT_EQ(resolved(based, 6), "v2");
  EXPECT_EQ(based.lastCacheValid, 0);
}

// A read that finds the cache current is answered from it; once anything the cache was
// built from has moved, the next read must give the new value, never the cached one.
TEST_F(ResolutionTest, ACachedValueIsNeverServedAfterWhatItWasBuiltFromMoved) {
  // Each case moves one thing the cache was built from. For key 8 the text "&G.-&V." mixes a
  // global variable with a parameter of the item: "g1-own1" becomes "g2-own1" when G changes.
  const struct {
    const char* what;
    int key;
    const char* before;
    const char* after;
  } cases[] = {
      {"the item's own value", 5, "own1", "own2"},
      {"the prototype's value", 6, "mid1", "mid2"},
      {"the global variable a value refers to", 8, "g1-own1", "g2-own1"},
      {"the value of the prototype's own prototype", 7, "deep1", "deep2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The case with the global variable leaves G at "g2", so it is put back before each pass.
    applications.setGlobalVariable("G", "g1");
    NamedItem* deep = prototypeItem(3, nullptr, "<7;0;1;deep1;>", "DEEP");
    NamedItem* prototype = prototypeItem(1, deep, "<6;0;1;mid1;>", "MID");
    NamedItem item(kResource, 2, nullptr, prototype, "<5;0;1;own1;><8;0;1;&G.-&V.;><1;0;1;V=own1;>", "I");
    EXPECT_EQ(resolved(item, c.key), c.before);
    // The first read builds the cache and the second is served from it. Without a serving cache
    // the later check could pass even if changes went unnoticed.
    EXPECT_EQ(resolved(item, c.key), c.before);
    ASSERT_EQ(item.lastCacheValid, 1) << "the second read is answered from the cache";
    // The key selects which level is changed: 5 the item, 6 its prototype, 7 the prototype's
    // prototype, and otherwise the global variable.
    switch (c.key) {
      case 5:
        ASSERT_EQ(item.setAttribute(attributeOf(5, "own2"), 1, 0, nullptr), 0u);
        break;
      case 6:
        ASSERT_EQ(prototype->setAttribute(attributeOf(6, "mid2"), 1, 0, nullptr), 0u);
        break;
      case 7:
        ASSERT_EQ(deep->setAttribute(attributeOf(7, "deep2"), 1, 0, nullptr), 0u);
        break;
      default:
        applications.setGlobalVariable("G", "g2");
    }
    // The first read after the change has to rebuild, and the one after it is served from the
    // rebuilt cache.
    EXPECT_EQ(resolved(item, c.key), c.after);
    EXPECT_EQ(resolved(item, c.key), c.after);
    EXPECT_EQ(item.lastCacheValid, 1) << "the rebuilt cache serves again";
    // Reads of other keys see the same rebuilt cache.
    EXPECT_EQ(resolved(item, 9), "<none>");
  }
}

// Readers on several threads read values the item inherits from both levels of its
// prototype chain while the main thread changes them, one change after another, and a
// further thread keeps dropping the item's cache. Every read gives a value that was
// current at some moment during it: never one older than the last change that had
// returned when the read began, never one not yet written.
TEST_F(ResolutionTest, ConcurrentReadersSeeEachChangeOfTheChainInOrder) {
  // The values are the numbers of the changes. Both levels start at "0", which matches the initial
  // 0 in done.
  NamedItem* deep = prototypeItem(1, nullptr, "<7;0;1;0;>", "DEEP");
  NamedItem* middle = prototypeItem(2, deep, "<6;0;1;0;>", "MID");
  NamedItem item(kResource, 3, nullptr, middle, "<5;0;1;own;>", "I");
  ASSERT_EQ(resolved(item, 6), "0");
  ASSERT_EQ(resolved(item, 7), "0");

  constexpr int kReaders = 3;
  constexpr int kChanges = 40;
  // The number of the last change that has returned on the main thread.
  std::atomic<int> done{0};
  // The readers just count bad reads. The main thread checks the total after they have been
  // joined.
  std::atomic<int> wrong{0};
  std::atomic<long> reads{0};
  // Three readers, the thread that drops the cache and the main thread make five arrivals, so no
  // thread starts before the others are ready.
  std::latch start(kReaders + 2);
  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (;;) {
        // Taken before the read, this is the oldest value still allowed. The load after the read
        // gives the newest.
        const int before = done.load(std::memory_order_acquire);
        for (int key : {6, 7}) {
          const std::string value = resolved(item, key);
          const int seen = std::atoi(value.c_str());
          const int after = done.load(std::memory_order_acquire);
          if (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || seen < before ||
              seen > after + 1) {
            ++wrong;
          }
        }
        ++reads;
        // Tested after the reads, so each reader makes at least one full pass that began after the
        // last change. This is also why reads reaches at least kReaders.
        if (before == kChanges) return;
      }
    });
  }
  // Forces rebuilds while readers are at work, so that they meet a missing cache as well as an
  // outdated one. It stops when the last change is published.
  threads.emplace_back([&] {
    start.arrive_and_wait();
    while (done.load(std::memory_order_acquire) < kChanges) item.invalidateAttributes();
  });
  start.arrive_and_wait();
  for (int change = 1; change <= kChanges; ++change) {
    const std::string value = std::to_string(change);
    // Both levels take the change before it counts as done: a read may see the middle's
    // new value beside the deep one's old, never a value behind the last change done.
    ASSERT_EQ(middle->setAttribute(attributeOf(6, value.c_str()), 1, 0, nullptr), 0u);
    ASSERT_EQ(deep->setAttribute(attributeOf(7, value.c_str()), 1, 0, nullptr), 0u);
    // The release pairs with the readers' acquire: a reader that sees this number also sees both
    // attribute changes made before it.
    done.store(change, std::memory_order_release);
  }
  // The threads use locals by reference, so they must be finished before the totals are read and
  // the item goes out of scope.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GE(reads.load(), kReaders);
  EXPECT_EQ(resolved(item, 6), std::to_string(kChanges));
  EXPECT_EQ(resolved(item, 7), std::to_string(kChanges));
}

// A cache that has served reads is left once a prototype of the chain is relinked: the
// relinked chain's value is read.
TEST_F(ResolutionTest, AServingCacheIsLeftWhenAPrototypeOfTheChainIsRelinked) {
  // Key 7 is set on DEEP and OTHER but not on MID, so its value depends on where MID is linked.
  NamedItem* deep = prototypeItem(1, nullptr, "<7;0;1;deep;>", "DEEP");
  NamedItem* other = prototypeItem(2, nullptr, "<7;0;1;other;>", "OTHER");
  NamedItem* middle = prototypeItem(3, deep, "<6;0;1;mid;>", "MID");
  NamedItem item(kResource, 4, nullptr, middle, "<5;0;1;own;>", "I");
  EXPECT_EQ(resolved(item, 7), "deep");
  EXPECT_EQ(resolved(item, 7), "deep");
  ASSERT_EQ(item.lastCacheValid, 1) << "the second read is answered from the cache";

  // The qualified call runs the base class version directly, without virtual dispatch.
  ASSERT_EQ(middle->CMConfigItem::setBasedOn(other), 0u);
  EXPECT_EQ(resolved(item, 7), "other");
  // Read again, so that the new value is also checked once the relinked chain has been read
  // before.
  EXPECT_EQ(resolved(item, 7), "other");
}

TEST_F(ResolutionTest, MemoryShortageDropsTheCacheAfterEveryRead) {
  NamedItem item(kResource, 1, nullptr, nullptr, "<5;0;1;v;>", "I");
  // Under shortage a read still gives the right value but leaves no cache behind, so the second
  // pass builds anew just as the first does.
  configuration.setMemoryShortage(1);
  for (int read = 0; read < 2; ++read) {
    SCOPED_TRACE(read);
    EXPECT_EQ(resolved(item, 5), "v");
    EXPECT_EQ(item.resolvedCache(), nullptr);
    EXPECT_EQ(item.lastCacheValid, -1);  // nothing was left to check: built anew
  }
  configuration.setMemoryShortage(0);
  resolved(item, 5);
  // With the shortage over, a single read is enough for the cache to stay.
  EXPECT_NE(item.resolvedCache(), nullptr);
  // A cache that has served reads is dropped by the first read once shortage begins.
  EXPECT_EQ(resolved(item, 5), "v");
  ASSERT_EQ(item.lastCacheValid, 1);
  configuration.setMemoryShortage(1);
  EXPECT_EQ(resolved(item, 5), "v");
  EXPECT_EQ(item.resolvedCache(), nullptr);
}

TEST_F(ResolutionTest, DerivedAttributes) {
  NamedItem* grand = prototypeItem(1, nullptr, "<1;0;1;X=2,Y=3;>", "GRAND");
  NamedItem* prototype = prototypeItem(2, grand, "<1;0;1;X=1;>", "PROTO");
  NamedItem based(kResource, 3, nullptr, prototype, "<5;0;1;v;>", "B", 1);
  NamedItem alone(kResource, 4, nullptr, nullptr, "<5;0;1;v;>", "A");

  // Key 12 gives the name of the direct prototype. An item without one has no such attribute.
  EXPECT_EQ(resolved(based, 12), "PROTO");
  EXPECT_EQ(resolved(alone, 12), "<none>");
  // Key 81 merges the parameters of the prototype chain: X is 1 from PROTO, which hides the 2 of
  // GRAND, and Y is 3 from GRAND.
  EXPECT_EQ(resolved(based, 81), "X=1,Y=3");
  CMAttribute out;
  // Unlike key 12, key 81 is found even without a prototype, but then holds no values.
  ASSERT_EQ(alone.getResolvedAttribute(out, 81), 1);
  EXPECT_EQ(out.getCount(), 0);
  CMUnresolvedAttribute inherited{CMAttributeKey(14)};
  ASSERT_EQ(based.getUnresolvedAttribute(inherited, 14), 1);
  std::string flag;
  inherited.getValue(flag, 0);
  EXPECT_EQ(flag, "1");
  // The attribute object is reused, so the answer for this item has to replace the "1" left from
  // the last call.
  ASSERT_EQ(alone.getUnresolvedAttribute(inherited, 14), 1);
  std::string value;
  inherited.getValue(value, 0);
  EXPECT_EQ(value, "2");

  CMAttributeSet all;
  // Reading the whole set leaves out the derived keys 12 and 81. A caller that needs them has to
  // ask by key.
  based.getResolvedAttributes(all, nullptr, CMAttributeKey(0));
  EXPECT_EQ(all.findAttrKey(CMAttributeKey(12)), nullptr);
  EXPECT_EQ(all.findAttrKey(CMAttributeKey(81)), nullptr);
  EXPECT_NE(all.findAttrKey(CMAttributeKey(5)), nullptr);
}

// Derived keys are never answered from the cache, also when the item stores attributes
// of those keys itself and reads already go through the block's key index.
TEST_F(ResolutionTest, DerivedKeysStayDerivedOnceReadsUseTheIndex) {
  NamedItem* prototype = prototypeItem(2, nullptr, "<1;0;1;X=1;>", "PROTO");
  // The item stores values of its own under the derived keys 12 and 81. If "STORED" or "Z=9" came
  // back, the stored attribute would have been used in place of the derived one.
  NamedItem based(kResource, 3, nullptr, prototype, "<5;0;1;v;><12;0;1;STORED;><81;0;1;Z=9;>", "B", 1);
  // Repeated so that later rounds read from a cache that is already built, with an ordinary key
  // read first in each.
  for (int read = 0; read < 3; ++read) {
    SCOPED_TRACE(read);
    EXPECT_EQ(resolved(based, 5), "v");
    EXPECT_EQ(resolved(based, 12), "PROTO");
    EXPECT_EQ(resolved(based, 81), "X=1");
  }
}

// One attribute kept by the reader and read into again and again, as loops over items
// do, answers what a fresh attribute does at every read: values short enough for the
// object and longer ones, of one length and of others, symbolic and not, keys present and
// absent.
TEST_F(ResolutionTest, AKeptAttributeReadAgainAndAgainAnswersAsAFreshOne) {
  NamedItem* prototype =
      prototypeItem(2, nullptr, "<1;0;1;SITE=north;><30;0;2;FROM.THE.PROTOTYPE.ONE;two;><31;0;1;p;>", "PROTO");
  // The texts cover a one-character value, two values under one key, names of about twenty
  // characters, a symbolic value and one of 200 characters. The prototype adds inherited keys, one
  // of them with two values.
  const std::string text =
      "<20;0;1;5;><21;0;2;a;bc;><22;0;1;PAYROLL.REQUEST.QUEUE;><23;0;1;PAYROLL.REPLY.QUEUES;>"
      "<24;0;1;&SITE..REQUEST.QUEUE;><25;0;1;" +
      std::string(200, 'L') + ";>";
  NamedItem item(kResource, 3, nullptr, prototype, text.c_str(), "Q");
  // The order makes the kept object grow, shrink and hold its size: 25 goes from 200 characters to
  // a shorter value at 23, while 22 and 25 are also read twice in a row. Key 99 is absent. The
  // second pass starts with the object still holding the symbolic value of key 24.
  const int keys[] = {20, 22, 22, 23, 24, 21, 99, 20, 25, 23, 30, 31, 22, 99, 25, 25, 24};
  CMAttribute kept;
  for (int pass = 0; pass < 2; ++pass) {
    for (int key : keys) {
      SCOPED_TRACE(::testing::Message() << "pass " << pass << " key " << key);
      CMAttribute fresh;
      const int found = item.getResolvedAttribute(fresh, key);
      ASSERT_EQ(item.getResolvedAttribute(kept, key), found);
      // The key is checked even when nothing was found: after a read of 99 the object carries key
      // 99.
      EXPECT_EQ(kept.getFullAttrKey().getFullAttrKey(), key);
      // A key not found leaves the values as they were.
      if (!found) continue;
      EXPECT_EQ(kept.getCount(), fresh.getCount());
      EXPECT_EQ(kept.containsSymbolicReferences(), fresh.containsSymbolicReferences());
      EXPECT_EQ(kept.getCharAttributeSize(), fresh.getCharAttributeSize());
      EXPECT_EQ(kept == fresh, 1);
      std::string value;
      kept.getValue(value, 0);
      std::string expected;
      fresh.getValue(expected, 0);
      EXPECT_EQ(value, expected);
    }
  }
  // In "&SITE..REQUEST" the first dot ends the symbol name and the second stays in the text. SITE
  // comes from the prototype's parameters.
  EXPECT_EQ(resolved(item, 24), "north.REQUEST.QUEUE");
}

TEST_F(ResolutionTest, UnresolvedViewLooksOneLevelUpAndNeverForParameters) {
  NamedItem* grand = prototypeItem(1, nullptr, "<8;0;1;grand;>", "G");
  NamedItem* prototype = prototypeItem(2, grand, "<1;0;1;P=1;><6;0;1;&P;>", "P");
  NamedItem item(kResource, 3, nullptr, prototype, "<5;0;1;&X;>", "I");
  struct Case {
    int key;
    int found;
    const char* value;
    int fromPrototype;
  };
  // Key 5 is the item's own, with "&X" left unreplaced. Key 6 comes from the direct prototype and
  // is marked so. Key 1 is not found although the prototype has parameters, and key 8 is not found
  // because it sits two levels up.
  const Case cases[] = {{5, 1, "&X", 0}, {6, 1, "&P", 1}, {1, 0, "", 0}, {8, 0, "", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    CMUnresolvedAttribute out{CMAttributeKey(c.key)};
    ASSERT_EQ(item.getUnresolvedAttribute(out, c.key), c.found);
    if (!c.found) continue;
    std::string value;
    out.getValue(value, 0);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(out.getResolvedInModel(), c.fromPrototype);
  }
}

TEST_F(ResolutionTest, UseCountIsComputedOnceUnderTheCrossGroupLock) {
  NamedItem item(kResource, 1, nullptr, nullptr, nullptr, "I");
  // The item stores no count, so the 3 read for key 17 has to come from this computed value.
  item.useCountValue = 3;
  CMUnresolvedAttribute out{CMAttributeKey(17)};
  ASSERT_EQ(item.getUnresolvedAttribute(out, 17), 1);
  std::string value;
  out.getValue(value, 0);
  EXPECT_EQ(value, "3");
  ASSERT_NE(item.getAttributeSet().findAttrKey(CMAttributeKey(17)), nullptr);  // stored with the item
  // The exclusive hold on the lock is released by the time the call returns.
  EXPECT_EQ(directory.crossGroupLock().getExclusiveCount(), 0);

  // This item, built with a trailing 1, also gets an answer for key 17, but the count is not
  // stored with it.
  NamedItem inherited(kResource, 2, nullptr, nullptr, nullptr, "J", 1);
  inherited.useCountValue = 0;
  ASSERT_EQ(inherited.getUnresolvedAttribute(out, 17), 1);
  EXPECT_EQ(inherited.getAttributeSet().findAttrKey(CMAttributeKey(17)), nullptr);
}

TEST_F(ResolutionTest, SymbolicParametersCopiedByPositionUntilTheTargetEnds) {
  NamedItem source(3, 1, nullptr, nullptr, nullptr, "S");
  NamedItem target(3, 2, nullptr, nullptr, nullptr, "T");
  const char* parms[] = {"<1;0;1;A=1;>", "<1;0;1;A=2;>", "<1;0;1;A=3;>"};
  for (unsigned long i = 0; i < 3; ++i) new NamedItem(kResource, 10 + i, &source, nullptr, parms[i], "C");
  // The target's children start without parameters, so what they hold afterwards has to come from
  // the copy.
  for (unsigned long i = 0; i < 2; ++i) new NamedItem(kResource, 20 + i, &target, nullptr, nullptr, "C");
  source.CopyChildrenSymbolicParms(source, &target);
  const auto copied = target.childItems();
  // Children are paired by position: A=1 goes to the first and A=2 to the second. The third source
  // child has no partner, and its A=3 is dropped without a new child being made.
  ASSERT_EQ(copied.size(), 2u);
  EXPECT_STREQ(copied[0]->getSymParms()[0]->getValue(), "1");
  EXPECT_STREQ(copied[1]->getSymParms()[0]->getValue(), "2");
}

TEST_F(ResolutionTest, CopyKeepsTheSymbolicFormOfTheSourceName) {
  NamedItem source(kResource, 1, nullptr, nullptr, "<2;0;1;&QM.Q;>", "PAY.Q");
  NamedItem copy(kResource, 2, nullptr, nullptr, nullptr, "PAY.Q");
  // The unique name adds "(1)" to the resolved name. The copy is to carry that suffix on the
  // symbolic form instead: "&QM.Q" becomes "&QM.Q(1)".
  copy.uniqueName = "PAY.Q(1)";
  copy.copySymbolicVariablesFromName(source);
  EXPECT_EQ(copy.name, "&QM.Q(1)");
  NamedItem plain(kResource, 3, nullptr, nullptr, "<2;0;1;PAY.Q;>", "PAY.Q");
  NamedItem second(kResource, 4, nullptr, nullptr, nullptr, "PAY.Q");
  second.uniqueName = "PAY.Q(2)";
  second.copySymbolicVariablesFromName(plain);
  // The stored name holds no symbol, so there is nothing to carry over and no rename takes place.
  EXPECT_EQ(second.renameCalls, 0);
}

}  // namespace config_item_resolution_test
