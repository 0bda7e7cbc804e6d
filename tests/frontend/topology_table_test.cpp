// The topology table over the role fakes, queried as a client queries it through the
// host's table request: handle lists, children, one item, the system groups and prototype
// roots, the resource search by system name and host, the deletes of one item and of a
// selection, and new items; with access checking, what a user without the rights is
// refused.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manager/user_session.h"
#include "objectmodel/attribute.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_item_set.h"
#include "objectmodel/object_type.h"
#include "tests/support/authority_item.h"
#include "tests/support/checked_profiles.h"
#include "tests/support/example_items.h"
#include "tests/support/fake_client.h"
#include "tests/support/client_handles.h"
#include "tests/support/host_tables.h"
#include "tests/support/stored_items.h"
#include "tests/support/table_answers.h"
#include "tests/support/table_sql.h"
#include "tests/support/test_ports.h"

using zebtest::HostTables;
using zebtest::TableSql;

namespace topology_table_test {

using TableRow = HostTables::Row;

constexpr const char* kTable = "ZEBCVTAL";
constexpr std::uint64_t kConnection = 63;
// Sixteen zero digits, the handle text for no item. The tests send it in TO_HNDL to ask for the
// groups, and in FROM_HNDL to make a group that has no parent.
constexpr const char* kNull = "0000000000000000";
// Handle text in the right form for an item the tests expect not to exist. Requests that name it
// must still complete and answer with a status row, not fail as a whole.
constexpr const char* kMissing = "0000000400FFFFFF";

// A security policy gives the fixture the factory for its stored items, the attribute text added
// to every item, and the profile text for CheckedProfiles. This one hands over no profiles, so
// these tests look at the table's answers apart from rights.
struct NoSecurity {
  static CMConfigItem* make(const CMItemSpec& spec) { return zebtest::makeExampleItem(spec); }
  static constexpr const char* kAuthority = "";
  static constexpr const char* kProfiles = nullptr;
};
// Bob may only read, and make no system group whatever its name; carol may do nothing.
struct BobReadsCarolNothing {
  static CMConfigItem* make(const CMItemSpec& spec) { return zebtest::AuthorityItem::make(spec); }
  static constexpr const char* kAuthority = zebtest::AuthorityItem::kAuthorityText;
  static constexpr const char* kProfiles = "CSG.* 4 bob 0\n* 4 bob 1 carol 0\n";
};

// A group with two systems named ALPHA: one on host alpha holds ORDERS.IN and ORDERS.OUT,
// the one on host beta holds ORDERS.IN. The systems of a name and host are the
// configuration's to choose (its own tests show how): here the system of the host named.
// Alice is in update mode.
template <typename Security>
class TopologyFixture : public ::testing::Test {
 protected:
  // The members below are already constructed when this body runs, so it can use ports, stored and
  // fakes. ASSERT macros cannot be used in a constructor; a failed step therefore leaves null
  // pointers behind, and SetUp reports them.
  TopologyFixture() {
    ports.buildBackground();
    ports.buildApplications();
    // Managed systems tell their agents of what changes below them.
    ports.buildAgents();
    // The roots are stored in the order system, group, resource, which is also the order in which
    // the listing of the roots is expected to return them.
    for (int type : {CMObjectType::kSystemModelRoot, CMObjectType::kGroupModelRoot, CMObjectType::kResourceModelRoot}) {
      stored.prototypeRoot(type);
    }
    // The finder reads alpha and beta when it is called, so it can be installed before they exist.
    // It records every lookup, also one that finds nothing: ALPHA on host gamma leaves an entry in
    // asked and returns an empty list.
    fakes.client().setManagedSystemFinder([this](const std::string& name, const std::string& host) {
      asked.push_back(name + "@" + host);
      std::vector<CMConfigItem*> systems;
      if (name == "ALPHA" && host == "alpha") systems.push_back(alpha);
      if (name == "ALPHA" && host == "beta") systems.push_back(beta);
      return systems;
    });
    session = logOn("alice");
    group = make(nullptr, CMObjectType::kManagedSystemGroup, "<8;0;1;NORTH;>");
    // A null parent makes an item without a parent, as for the group above. The check keeps a
    // failed group from turning the systems into such items.
    alpha = group ? make(group, CMObjectType::kManagedSystem, "<3;0;1;ALPHA;><88;0;1;alpha;>") : nullptr;
    beta = group ? make(group, CMObjectType::kManagedSystem, "<3;0;1;ALPHA;><88;0;1;beta;>") : nullptr;
    if (alpha == nullptr || beta == nullptr) return;
    in = make(alpha, CMObjectType::kResource, "<8;0;1;ORDERS.IN;>");
    out = make(alpha, CMObjectType::kResource, "<8;0;1;ORDERS.OUT;>");
    other = make(beta, CMObjectType::kResource, "<8;0;1;ORDERS.IN;>");
  }
  // A fatal failure here keeps the test body from running, so the tests can use the six items
  // without checking them for null.
  void SetUp() override { ASSERT_TRUE(group && alpha && beta && in && out && other); }
  std::string logOn(const std::string& user) {
    const std::string handle = fakes.logOn(user, kConnection);
    // Every user logged on here gets the same mode as alice. In the access tests a refusal of bob
    // or carol therefore comes from their rights and not from the mode of their session.
    fakes.client().findSession(zebtest::handleOfText(handle))->setMode(1, nullptr, 0);
    return handle;
  }
  CMConfigItem* make(CMConfigItem* parent, int type, const std::string& attributes) {
    // The policy's text goes behind the item's own attributes, so both fixtures build the same
    // tree and differ only in what is added to each item.
    return stored.make(parent, type, attributes + Security::kAuthority);
  }
  // Any user but alice gets the session in other_, whatever the name. Log that user on and store
  // the handle in other_ before building the query, and pass the same name on to rows or onlyRow.
  TableSql query(std::int32_t action, const std::string& user = "alice") const {
    return TableSql(kTable, action, user == "alice" ? session : other_);
  }
  // The rows of the user's request: one that ends without a failure and does not wait.
  std::vector<TableRow> rows(const std::string& sql, const std::string& user = "alice") {
    return requests.rows(sql, {user, kConnection});
  }
  // The one row of the user's request.
  TableRow onlyRow(const std::string& sql, const std::string& user = "alice") {
    return requests.onlyRow(sql, {user, kConnection});
  }
  std::string h(const CMConfigItem* item) const { return zebtest::handleText(*item); }
  CMConfigItem* find(const std::string& handle) { return ports.directory().find(zebtest::handleOfText(handle)); }
  // Asks for the first selection group in the directory; null means there is none. A request on a
  // selection must leave none behind, whether it deletes, is refused or only schedules the work.
  bool noTemporaryGroup() {
    return ports.directory().getObject(CMObjectType(CMObjectType::kSelectionGroup), 0) == nullptr;
  }

  // The order of these members matters. The helpers below take ports by reference, and requests
  // takes tables, so what they refer to must be declared first; it is then also destroyed after
  // them.
  zebtest::TestPorts ports;
  zebtest::CheckedProfiles profiles{ports, Security::kProfiles};
  zebtest::StoredItems stored{ports, &Security::make};
  zebtest::AnchoredFakes fakes{ports};
  HostTables tables;
  zebtest::TableAnswers requests{tables};
  std::vector<std::string> asked;  // the managed systems looked up: name@host
  std::string session;
  std::string other_;  // another user's session, when a test logs one on
  CMConfigItem* group = nullptr;
  CMConfigItem* alpha = nullptr;
  CMConfigItem* beta = nullptr;
  CMConfigItem* in = nullptr;
  CMConfigItem* out = nullptr;
  CMConfigItem* other = nullptr;
};

using TopologyTableTest = TopologyFixture<NoSecurity>;
using TopologyAccessTest = TopologyFixture<BobReadsCarolNothing>;

TEST_F(TopologyTableTest, AHandleListDescribesEachItemAndAMissingOneInItsOwnRow) {
  // The missing handle stands between two good ones, so the third row shows that the list goes on
  // after an item that is not found.
  const std::vector<TableRow> all = rows(query(3).parameter("FROM_HNDLS", h(in) + "," + kMissing + "," + h(out)));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].status(), 0);
  EXPECT_EQ(all[0].text("TO_HNDL"), h(in));
  EXPECT_EQ(all[0].text("TO_NAME"), in->getNameText(49));
  EXPECT_EQ(all[0].integer("TO_TYPE"), CMObjectType::kResource);
  EXPECT_EQ(all[0].integer("IS_LEAF"), in->isLeaf());
  EXPECT_EQ(all[0].integer("VERSION"), static_cast<std::int32_t>(in->getVersionNumber()));
  EXPECT_EQ(all[1].status(), zebtest::wideStatus(6048));
  EXPECT_EQ(all[1].text("TO_HNDL"), kMissing);
  EXPECT_EQ(all[2].status(), 0);
  EXPECT_EQ(all[2].text("TO_HNDL"), h(out));
}

TEST_F(TopologyTableTest, AHandleListWinsOverASelectionAndNothingIsDeleted) {
  // Action 1 with TO_HNDL deletes an item, and DEFINE_GROUP names a selection to delete. With
  // FROM_HNDLS present the request must only describe the listed item: one row for the first
  // handle, and both items still there.
  const std::vector<TableRow> all =
      rows(query(1).parameter("FROM_HNDLS", h(in)).parameter("DEFINE_GROUP", h(in) + "," + h(out)));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].text("TO_HNDL"), h(in));
  EXPECT_NE(find(h(in)), nullptr);
  EXPECT_NE(find(h(out)), nullptr);
}

TEST_F(TopologyTableTest, ChildrenOneItemGroupsAndRoots) {
  struct Case {
    const char* what;
    std::string query;
    std::vector<std::string> names;  // in row order; empty: one status row
    std::int32_t status;
  };
  // An item without children and a parent that does not exist answer alike, with one row of status
  // 6048. The null handle with GRAPH_ID 0 lists the groups, while GRAPH_ID 1 without a handle,
  // further down, lists the prototype roots.
  const Case cases[] = {
      {"children", query(3).text("FROM_HNDL", h(alpha)), {in->getNameText(49), out->getNameText(49)}, 0},
      {"no children", query(3).text("FROM_HNDL", h(in)), {}, zebtest::wideStatus(6048)},
      {"a missing parent", query(3).text("FROM_HNDL", kMissing), {}, zebtest::wideStatus(6048)},
      {"one item", query(3).text("TO_HNDL", h(out)), {out->getNameText(49)}, 0},
      {"a missing item", query(3).text("TO_HNDL", kMissing), {}, zebtest::wideStatus(6048)},
      {"the null item lists the groups", query(3).text("TO_HNDL", kNull).integer("GRAPH_ID", 0),
       {group->getNameText(49)}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<TableRow> all = rows(c.query);
    if (c.names.empty()) {
      ASSERT_EQ(all.size(), 1u);
      EXPECT_EQ(all[0].status(), c.status);
      continue;
    }
    std::vector<std::string> names;
    for (std::size_t r = 0; r < all.size(); ++r) {
      EXPECT_EQ(all[r].status(), c.status);
      names.push_back(all[r].text("TO_NAME"));
    }
    // Comparing the whole list checks number and order together: for alpha it must be the name of
    // in, then that of out.
    EXPECT_EQ(names, c.names);
  }
  // The prototype roots: one row per root, type by type.
  const std::vector<TableRow> roots = rows(query(3).integer("GRAPH_ID", 1));
  std::vector<std::int32_t> types;
  for (std::size_t r = 0; r < roots.size(); ++r) {
    EXPECT_EQ(roots[r].status(), 0);
    types.push_back(roots[r].integer("TO_TYPE"));
  }
  EXPECT_EQ(types, (std::vector<std::int32_t>{CMObjectType::kSystemModelRoot, CMObjectType::kGroupModelRoot,
                                              CMObjectType::kResourceModelRoot}));
}

TEST_F(TopologyTableTest, AResourceIsSoughtInTheSystemsOfTheHostBeforeAnyPort) {
  struct Case {
    const char* what;
    std::string host;
    std::vector<std::string> parents;  // RES_NAME of each hit row
  };
  const Case cases[] = {
      {"host and port", "alpha:1414", {alpha->getNameText(49)}},
      {"host only", "beta", {beta->getNameText(49)}},
      {"an unknown host", "gamma:1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Lookups pile up over the cases, so the record is emptied first. The check below then wants
    // exactly one lookup per request: alpha:1414 must be asked as ALPHA@alpha, and beta, which has
    // no colon, is kept whole.
    asked.clear();
    const std::vector<TableRow> all = rows(query(7)
                                               .text("MGSYS_NAME", "ALPHA")
                                               .text("ALT_HOST", c.host)
                                               .text("TO_NAME", "ORDERS.IN")
                                               .integer("RES_TYPE", 0));
    // The systems are looked up by the host part alone.
    EXPECT_EQ(asked, std::vector<std::string>{"ALPHA@" + c.host.substr(0, c.host.find(':'))});
    std::vector<std::string> parents;
    for (std::size_t r = 0; r < all.size(); ++r) {
      EXPECT_EQ(all[r].status(), 0);
      parents.push_back(all[r].text("RES_NAME"));
      EXPECT_EQ(all[r].text("FOUND_NAME"), alpha->getNameText(49)) << "RES_TYPE 0 asks for the system itself";
      // The host comes back as the client sent it, port included, although the lookup used only
      // the part before the colon.
      EXPECT_EQ(all[r].text("ALT_HOST"), c.host);
    }
    // An unknown host gives no row at all, unlike a missing handle, which gives a status row.
    EXPECT_EQ(parents.size(), c.parents.size());
  }
  // With the resource type the resource itself is found below the system.
  const std::vector<TableRow> found =
      rows(query(7).text("MGSYS_NAME", "ALPHA").text("ALT_HOST", "alpha:1414").text("TO_NAME", "ORDERS.IN"));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].status(), 0);
  // Both systems hold an ORDERS.IN, so only the handle shows that the one below host alpha was
  // found.
  EXPECT_EQ(found[0].text("TO_HNDL"), h(in));
  EXPECT_EQ(found[0].text("FOUND_NAME"), in->getNameText(49));
  EXPECT_EQ(found[0].text("RES_NAME"), alpha->getNameText(49));
}

TEST_F(TopologyTableTest, OneItemAndASelectionAreDeleted) {
  // The handle text is taken while the item exists. After the delete the pointer must not be used,
  // and the text is what find needs to show that the item is gone.
  const std::string inHandle = h(in);
  TableRow row = onlyRow(query(1).text("TO_HNDL", inHandle));
  EXPECT_EQ(row.status(), 0);
  EXPECT_EQ(find(inHandle), nullptr);
  row = onlyRow(query(1).text("TO_HNDL", kMissing));
  EXPECT_EQ(row.status(), zebtest::wideStatus(6048));

  // A member changed since its version was read: nothing is deleted. Without versions
  // both members are.
  const std::string outHandle = h(out);
  const std::string otherHandle = h(other);
  const std::string members = outHandle + "," + otherHandle;
  const std::string versions =
      std::to_string(out->getVersionNumber()) + "," + std::to_string(other->getVersionNumber());
  // The versions text was built before this change, so the entry for other is now out of date
  // while the one for out still matches. One stale member must be enough to refuse the whole
  // selection with status 6003.
  other->incrementVersionNumber(CMConfigItem::VersionNumber::kStructure);
  row = onlyRow(query(3).parameter("DEFINE_GROUP", members).parameter("VERSION", versions));
  EXPECT_EQ(row.status(), zebtest::wideStatus(6003));
  EXPECT_NE(find(outHandle), nullptr);
  EXPECT_NE(find(otherHandle), nullptr);
  EXPECT_TRUE(noTemporaryGroup());
  row = onlyRow(query(3).parameter("DEFINE_GROUP", members));
  EXPECT_EQ(row.status(), 0);
  EXPECT_EQ(find(outHandle), nullptr);
  EXPECT_EQ(find(otherHandle), nullptr);
  EXPECT_TRUE(noTemporaryGroup());
}

TEST_F(TopologyTableTest, SelectionDeletesInTheBackgroundOnlyScheduleTheDeletion) {
  // The scheduled update locks its targets: each case takes members of its own.
  struct Case {
    const char* what;
    std::int32_t action;
    long scheduledType;
    std::string members;
  };
  const Case cases[] = {
      {"definitions", 3, 5, h(in) + "," + h(other)},
      {"actual objects", 5, 6, h(out)},
      {"both", 6, 7, h(alpha)},
  };
  const CMObjectType scheduled(CMObjectType::kScheduledUpdate);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string& members = c.members;
    // Counts the scheduled updates left by earlier cases. The new one is expected at the next
    // index: in the second case before is 1, so index 1 must hold it and index 2 must be empty,
    // which proves that exactly one was added.
    int before = 0;
    while (ports.directory().getObject(scheduled, before) != nullptr) ++before;
    const TableRow row = onlyRow(query(c.action).parameter("DEFINE_GROUP", members).integer("BACKGRND", 1));
    // A scheduled delete answers with status 6625 and not 0, which is the answer when the items
    // are deleted at once.
    EXPECT_EQ(row.status(), zebtest::wideStatus(6625));
    EXPECT_EQ(row.integer("BACKGRND"), 1);
    CMConfigItem* update = ports.directory().getObject(scheduled, before);
    ASSERT_NE(update, nullptr);
    EXPECT_EQ(ports.directory().getObject(scheduled, before + 1), nullptr);
    EXPECT_EQ(row.text("SUB_TEXT"), update->getNameText(201));
    CMAttribute type(CMAttributeKey(69, 0));
    ASSERT_EQ(update->getResolvedAttribute(type, type.getAttrKey()), 1);
    int valid = 0;
    EXPECT_EQ(type.getValue(valid, 0), c.scheduledType);
    // Attribute 41 of the update must hold the member list just as the request gave it, with the
    // same order and commas.
    CMAttribute targets(CMAttributeKey(41, 0));
    ASSERT_EQ(update->getResolvedAttribute(targets, targets.getAttrKey()), 1);
    std::string listed;
    targets.getValue(listed, 0);
    EXPECT_EQ(listed, members);
    // A handle text has sixteen digits, so this cuts the first member out of the list, for example
    // the handle of in from the pair of the first case.
    EXPECT_NE(find(members.substr(0, 16)), nullptr) << "nothing deleted";
    EXPECT_TRUE(noTemporaryGroup());
  }
}

TEST_F(TopologyTableTest, ANewItemIsMadeBelowItsParentNamedOrNot) {
  TableRow row = onlyRow(query(3)
                                    .parameter("ACTION", "DEFINE_NEW")
                                    .parameter("NEWNAME", "ORDERS.NEW")
                                    .text("FROM_HNDL", h(alpha))
                                    .integer("TO_TYPE", CMObjectType::kResource)
                                    .integer("RES_TYPE", 0));
  ASSERT_EQ(row.status(), 0);
  EXPECT_EQ(row.integer("CONN_TYPE"), 1);
  CMConfigItem* made = find(row.text("TO_HNDL"));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->getParent(), alpha);
  EXPECT_EQ(row.text("TO_NAME"), made->getNameText(49));
  // The name text is only searched for the requested name, not compared with it whole.
  EXPECT_NE(made->getNameText(49).find("ORDERS.NEW"), std::string::npos);
  EXPECT_EQ(alpha->isOwned(), 0) << "the parent's ownership is given back";

  // The same request without NEWNAME: the item must still be made and its handle returned.
  row = onlyRow(query(3)
                    .parameter("ACTION", "DEFINE_NEW")
                    .text("FROM_HNDL", h(alpha))
                    .integer("TO_TYPE", CMObjectType::kResource)
                    .integer("RES_TYPE", 0));
  ASSERT_EQ(row.status(), 0);
  EXPECT_NE(find(row.text("TO_HNDL")), nullptr);
  row = onlyRow(query(3).parameter("ACTION", "DEFINE_NEW").text("FROM_HNDL", kMissing).integer("TO_TYPE", 4));
  EXPECT_EQ(row.status(), zebtest::wideStatus(6048));
}

TEST_F(TopologyAccessTest, AUserWithoutTheRightsIsRefusedInEveryMode) {
  // The queries below take the session from other_ at the moment they are built, so bob must be
  // logged on before the case table is set up.
  other_ = logOn("bob");
  const std::size_t children = alpha->getChildren(1, nullptr)->entries();
  struct Case {
    const char* what;
    std::string query;
  };
  const Case refused[] = {
      {"one item deleted", query(1, "bob").text("TO_HNDL", h(in))},
      {"a selection deleted", query(3, "bob").parameter("DEFINE_GROUP", h(in) + "," + h(out))},
      {"a named item made", query(3, "bob")
                                .parameter("ACTION", "DEFINE_NEW")
                                .parameter("NEWNAME", "ORDERS.BOB")
                                .text("FROM_HNDL", h(alpha))
                                .integer("TO_TYPE", CMObjectType::kResource)
                                .integer("RES_TYPE", 0)},
      {"an unnamed item made", query(3, "bob")
                                   .parameter("ACTION", "DEFINE_NEW")
                                   .text("FROM_HNDL", h(alpha))
                                   .integer("TO_TYPE", CMObjectType::kResource)
                                   .integer("RES_TYPE", 0)},
      // No parent to own: only the right to create judges, by the name given to the group.
      {"an unnamed group made", query(3, "bob")
                                    .parameter("ACTION", "DEFINE_NEW")
                                    .text("FROM_HNDL", kNull)
                                    .integer("TO_TYPE", CMObjectType::kManagedSystemGroup)
                                    .integer("RES_TYPE", 0)},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.what);
    const TableRow row = onlyRow(c.query, "bob");
    // Only a status other than 0 is required, since the cases need not be refused with the same
    // one.
    EXPECT_NE(row.status(), 0);
    // A refused row may carry no handle, or that of in, the item the first case tried to delete.
    // Any other handle would point to something that was made.
    EXPECT_EQ(row.text("TO_HNDL").empty() || row.text("TO_HNDL") == h(in), true);
  }
  EXPECT_NE(find(h(in)), nullptr);
  EXPECT_NE(find(h(out)), nullptr);
  EXPECT_EQ(alpha->getChildren(1, nullptr)->entries(), children) << "nothing made";
  // The fixture's own group has index 0, so nothing at index 1 means that bob's unnamed group was
  // not made.
  EXPECT_EQ(ports.directory().getObject(CMObjectType(CMObjectType::kManagedSystemGroup), 1), nullptr);
  EXPECT_EQ(alpha->isOwned(), 0);
  EXPECT_TRUE(noTemporaryGroup());
  // Bob may read one item; carol may not.
  EXPECT_EQ(onlyRow(query(3, "bob").text("TO_HNDL", h(in)), "bob").status(), 0);
  // This replaces bob's session, so queries built from here on run in carol's. She sends the same
  // read that bob was just allowed, and only the user differs.
  other_ = logOn("carol");
  EXPECT_NE(onlyRow(query(3, "carol").text("TO_HNDL", h(in)), "carol").status(), 0);
}

}  // namespace topology_table_test
