/*
 * Exercises what a configuration item knows about its actual counterpart: which attributes can
 * exist there or be imported, whether the object exists, and how agent statuses become definition
 * errors. The second half drives the revert to the base object through the item's
 * application-specific entry point, with fake sessions, directory, applications and store. A
 * revert has to pass its checks and take ownership before it changes attributes and stores them
 * along with an audit record. Scripted items record the attribute writes, stores and invalidations
 * that the tests compare.
 */
#include <gtest/gtest.h>

#include <string>

#include "manager/user_session.h"
#include "objectmodel/affinity.h"
#include "objectmodel/audit_log_record.h"
#include "tests/support/scripted_item.h"
#include "tests/support/test_ports.h"

namespace config_item_actual_test {

using zebtest::ScriptedItem;

TEST(ItemActual, DefinedOnlyAttributes) {
  zebtest::TestPorts configuration;
  ScriptedItem item(4, 1, nullptr, "RES");
  // The key is a full one, with the second part of an attribute key counted in steps of 4096. So
  // 4096 + 82 is attribute 82 with second part 1, and it is allowed although plain 82 is not.
  const struct {
    int key;
    int canExist;
  } cases[] = {{82, 0}, {1, 0}, {151, 0}, {150, 0}, {16, 1}, {98, 1}, {4096 + 82, 1}, {0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(item.canExistInActual(c.key), c.canExist);
  }
}

// Lists 120 attributes with the full keys 4096 to 4215, and gives each a name too long for the
// message insert, so that both a long list and the cutting of names are tested.
class ImportableItem : public ScriptedItem {
 public:
  using ScriptedItem::ScriptedItem;
  int getNumPossibleAttributes() const override { return 120; }
  // Writes 120 keys without a bound, so the caller's array must be sized from
  // getNumPossibleAttributes.
  void getPossibleAttibutes(int* keys) const override {
    for (int i = 0; i < 120; ++i) keys[i] = 4096 + i;
  }
  void getCharAttribute(const CMAttribute& a, char* buffer, int size, char*, int, CMReturnCode*,
                        CMReturnCode*) const override {
    std::snprintf(buffer, static_cast<std::size_t>(size), "Attribute number %d of a description long enough to be cut short",
                  a.getFullAttrKey().getFullAttrKey());
  }
};

TEST(ItemActual, ImportFilter) {
  zebtest::TestPorts configuration;
  ImportableItem item(4, 1, nullptr, "RES");
  CMReturnCode rc(0);
  CMSubstitutionText text;
  text = "kept";
  // Attribute 82 is missing from the list too, yet no error is set, so the check for defined-only
  // attributes comes before the search of the list.
  EXPECT_EQ(item.shouldBeImported(CMAttributeKey(82, 0), rc, text), 0);  // left out quietly
  EXPECT_EQ(rc.code(), 0u);
  EXPECT_STREQ(text, "kept");
  EXPECT_EQ(item.shouldBeImported(CMAttributeKey(119, 1), rc, text), 1);  // the 120th key: past 100
  // Key 120 with second part 1 is 4096 + 120 = 4216, one past the last listed key. This refusal
  // sets the code and puts the attribute's name, cut to 49 characters, into the text.
  EXPECT_EQ(item.shouldBeImported(CMAttributeKey(120, 1), rc, text), 0);
  EXPECT_EQ(rc.code(), 0x421A4Au);
  EXPECT_STREQ(text, std::string("Attribute number 4216 of a description long enough to be cut").substr(0, 49).c_str());
  ScriptedItem plain(4, 2, nullptr, "P");
  EXPECT_EQ(plain.shouldBeImported(CMAttributeKey(5, 0), rc, text), 0);
  EXPECT_STREQ(text, " ");  // an empty insert
  // The product's mark is taken by every item, listed or not: an export writes it.
  rc = CMReturnCode(0);
  EXPECT_EQ(plain.shouldBeImported(CMAttributeKey(99, 0), rc, text), 1);
  EXPECT_EQ(item.shouldBeImported(CMAttributeKey(99, 0), rc, text), 1);
  EXPECT_EQ(rc.code(), 0u);
}

TEST(ItemActual, RememberedActualState) {
  zebtest::TestPorts configuration;
  ScriptedItem exists(4, 1, nullptr, "A", "<82;0;1;1;>");
  // State 2 means not yet settled. The first question reads attribute 82, where 1 stands for
  // existing and 2 for not existing, and remembers the answer, so the state changes to 0.
  EXPECT_EQ(exists.getActualExistsState(), 2);
  EXPECT_EQ(exists.doesActualObjectExists(), 1);
  EXPECT_EQ(exists.getActualExistsState(), 0);
  exists.setActualObjectExists(0);  // not in the database: only the state
  EXPECT_TRUE(exists.setAttributes.empty());
  EXPECT_EQ(exists.doesActualObjectExists(), 0);

  ScriptedItem stored(4, 2, nullptr, "B", "<82;0;1;2;>");
  stored.setInDatabase(1);
  EXPECT_EQ(stored.doesActualObjectExists(), 0);
  stored.setActualObjectExists(1);
  ASSERT_EQ(stored.setAttributes.size(), 1u);
  EXPECT_EQ(stored.setAttributes[0], "82;0;1;1;");
  // Any nonzero argument counts as 1, which is already the settled answer, so no attribute is
  // written.
  stored.setActualObjectExists(7);  // the same answer: nothing
  EXPECT_EQ(stored.setAttributes.size(), 1u);

  ScriptedItem unknown(4, 3, nullptr, "C");
  EXPECT_EQ(unknown.doesActualObjectExists(), 0);

  // resetExists changes the attribute, not the settled state.
  EXPECT_EQ(stored.resetExists(), 0u);
  ASSERT_EQ(stored.setAttributes.size(), 2u);
  EXPECT_EQ(stored.setAttributes[1], "82;0;1;2;");
  EXPECT_EQ(stored.doesActualObjectExists(), 1);
  // The attribute already holds 2, so a second reset has nothing to write.
  EXPECT_EQ(stored.resetExists(), 0u);
  EXPECT_EQ(stored.setAttributes.size(), 2u);
}

TEST(ItemActual, ProductDefinedMark) {
  zebtest::TestPorts configuration;
  ScriptedItem item(4, 1, nullptr, "A");
  EXPECT_EQ(item.isProductDefinedObject(), 0);
  EXPECT_EQ(item.setProductDefinedObject(5), 0u);
  EXPECT_EQ(item.isProductDefinedObject(), 1);
  EXPECT_EQ(item.setAttributes.back(), "99;0;1;1;");
  // Clearing the mark writes the value 2 and does not remove the attribute.
  item.setProductDefinedObject(0);
  EXPECT_EQ(item.setAttributes.back(), "99;0;1;2;");
  EXPECT_EQ(item.isProductDefinedObject(), 0);
}

TEST(ItemActual, AgentStatusAsDefinitionError) {
  zebtest::TestPorts configuration;
  zebtest::FakeActuals& actuals = configuration.buildActuals();
  ScriptedItem system(2, 1, nullptr, "SYS1");
  auto* resource = new ScriptedItem(4, 2, &system, "QUEUE.A");
  actuals.setConfigAgentName(system.getHandle(), "AGENT1");
  const struct {
    std::uint32_t status;
    // The last two statuses have no entry of their own and fall back to the general code 0x4217DF.
    unsigned code;
  } cases[] = {{6057, 0x4217E0}, {6114, 0x4217E2}, {6163, 0x421813}, {6124, 0x4217EC}, {1234, 0x4217DF}, {0, 0x4217DF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    std::unique_ptr<CMDefError> error(resource->getRCMDefError(RCMStatus(c.status, 8, 2035)));
    EXPECT_EQ(error->getErrorType(), c.code);
    EXPECT_EQ(error->getReasonCode(), 0);
    // The inserts are the two further numbers of the status, then the names of the item, its
    // managed system and that system's agent. A name that cannot be found becomes a single blank,
    // as for the loose item below, so the positions stay fixed.
    EXPECT_STREQ(*error->getSubText(), "8;2035;QUEUE.A;SYS1;AGENT1");
  }
  ScriptedItem loose(4, 3, nullptr, "LOOSE");
  std::unique_ptr<CMDefError> error(loose.getRCMDefError(RCMStatus(6057, -1, 0)));
  EXPECT_STREQ(*error->getSubText(), "-1;0;LOOSE; ; ");
}

class Revert : public ::testing::Test {
 protected:
  Revert() {
    directory.registerItem(&alice);
    directory.registerItem(&bob);
    directory.registerItem(item);
  }
  // Packs the function number into attribute 154, as a caller of the entry point would. Function 2
  // is the revert. The results pile up over several runs in one test, so later checks look at
  // higher indexes.
  unsigned run(int function) {
    CMAttributeSet request;
    CMAttribute a(154, 0);
    a.setValue(static_cast<long>(function));
    request.insert(new CMAttribute(a));
    return item->executeApplicationSpecific(request, results);
  }

  zebtest::TestPorts configuration;
  zebtest::FakeDirectory& directory = configuration.buildDirectory();
  zebtest::FakeSessions& sessions = configuration.buildSessions();
  zebtest::FakeStore& store = configuration.buildStore();
  zebtest::FakeApplications& applications = configuration.buildApplications();
  CMUserSession alice{CMConfigHandle::createPermanentHandle(35, 1), "alice", CMAffinity("ff"), 1, 0};
  CMUserSession bob{CMConfigHandle::createPermanentHandle(35, 2), "bob", CMAffinity("ff"), 1, 0};
  // Declared before the item, whose initialiser takes the addresses of the prototype and the
  // parent.
  ScriptedItem prototype{12, 1, nullptr, "PROTO", "<5;0;1;proto;>"};
  ScriptedItem parent{2, 2, nullptr, "SYS"};
  ScriptedItem* item = new ScriptedItem(4, 3, &parent, "RES", "<5;0;1;mine;><6;0;1;x;>", &prototype);
  CMDefErrorSet results;
};

TEST_F(Revert, RemovesOwnAttributesStoresAndAudits) {
  sessions.setActiveSession(&alice);
  // Queues the item's record when it is stored, so that record and audit entry end up in the same
  // batch.
  item->onStore = [this] { zebtest::queueRecordOf(*item); };
  const long version = item->getVersionNumber();
  EXPECT_EQ(run(2), 0u);
  EXPECT_EQ(item->getAttributeSet().entries(), 0u);
  // A revert raises the version by 1 << 16, or 65536, leaving the low 16 bits as they were.
  EXPECT_EQ(item->getVersionNumber(), version + (1L << 16));
  EXPECT_EQ(item->invalidations, 1);
  EXPECT_EQ(item->stores, 1);
  // The audit record went through the work unit and was committed with the record.
  ASSERT_EQ(store.records().auditRecords().size(), 1u);
  EXPECT_EQ(store.records().auditRecords()[0]->getAction(), CMAuditLogRecord::kRevertedToBase);
  EXPECT_EQ(store.records().batchCount(), 1);
  EXPECT_EQ(results.entries(), 0u);
  EXPECT_EQ(item->isOwned(), 0);  // the ownership taken for the call is given back
  // Nothing left to revert and nothing waiting to be stored.
  EXPECT_EQ(run(2), 0x421A80u);
  ASSERT_EQ(results.entries(), 1u);
  EXPECT_EQ(results.at(0)->getReturnCode(), 0x421A80u);
  EXPECT_STREQ(*results.at(0)->getSubText(), "RES");
  EXPECT_EQ(store.records().auditRecords().size(), 1u);
  // The fake sessions would otherwise keep pointing at a session that is destroyed before they
  // are.
  sessions.setActiveSession(nullptr);
}

TEST_F(Revert, Refusals) {
  EXPECT_EQ(run(3), 0x4219E8u);
  ASSERT_EQ(results.entries(), 1u);
  EXPECT_EQ(results.at(0)->getReturnCode(), 0x4219E8u);
  EXPECT_EQ(item->getAttributeSet().entries(), 2u);

  ScriptedItem orphan(4, 9, nullptr, "ORPHAN", "<5;0;1;mine;>");
  CMDefErrorSet errors;
  // Without a prototype there is no base to go back to, so the item's own attribute stays.
  EXPECT_EQ(orphan.revertToBaseObject(errors), 0x421A7Eu);
  EXPECT_STREQ(*errors.at(0)->getSubText(), "ORPHAN");
  EXPECT_EQ(orphan.getAttributeSet().entries(), 1u);

  sessions.setActiveSession(&bob);
  // Alice holds the item while Bob is the active user, so Bob's revert is refused and the message
  // names the holder.
  ASSERT_EQ(alice.acquireOwnership(item, CMConfigItem::kOwnExclusive, nullptr, CMAuthorizationRequest::kAccessNone,
                                   nullptr),
            0u);
  EXPECT_EQ(run(2), 0x421771u);
  EXPECT_STREQ(*results.at(1)->getSubText(), "RES;alice");
  EXPECT_EQ(item->getAttributeSet().entries(), 2u);
  alice.releaseOwnership(item, CMConfigItem::kOwnExclusive);

  // An answer of 0 makes the store fail after the checks have passed. The ownership taken for the
  // call has to be given back on this path too.
  item->storeAnswer = 0;
  EXPECT_EQ(run(2), 0x421777u);
  // Backed out: neither the audit record nor anything else reached the store.
  EXPECT_EQ(store.records().batchCount(), 0);
  EXPECT_TRUE(store.records().auditRecords().empty());
  EXPECT_EQ(item->isOwned(), 0);
  sessions.setActiveSession(nullptr);
}

TEST_F(Revert, AffinityOfAnyItemInTheSubtreeStopsIt) {
  const CMAffinity application("0f");
  applications.setApplicationAffinity(7, &application);
  auto* child = new ScriptedItem(4, 4, item, "CHILD");
  child->applicationId = 7;
  // The mask 01 shares a bit with the application's 0f and is still refused, so a partial overlap
  // is not enough. The error names the child, and the item keeps both attributes because the whole
  // subtree is checked before anything changes.
  CMUserSession narrow(CMConfigHandle::createPermanentHandle(35, 5), "narrow", CMAffinity("01"), 1, 0);
  sessions.setActiveSession(&narrow);
  EXPECT_EQ(run(2), 0x4217B8u);
  EXPECT_STREQ(*results.at(0)->getSubText(), "CHILD");
  EXPECT_EQ(item->getAttributeSet().entries(), 2u);
  sessions.setActiveSession(nullptr);
}

}  // namespace config_item_actual_test
