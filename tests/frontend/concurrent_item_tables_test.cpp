// Many sessions at once on one item and its neighbours over the role fakes, each on a
// thread of its own and a connection of its own, its requests run by the host's table
// request while the others' are open: they change the same property of one queue, read
// it, copy it, change, move, read and delete their copies and read and copy each other's,
// and change a second queue that one of them deletes half-way. Afterwards every
// acknowledged change is in the store and in its audit records under its own session's
// user, every item in memory has its record with the value memory holds, and no deleted
// item has a record.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "foundation/return_codes.h"
#include "manager/user_session.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/audit_log_record.h"
#include "objectmodel/config_item.h"
#include "objectmodel/config_resource.h"
#include "objectmodel/directory_port.h"
#include "objectmodel/item_hold.h"
#include "objectmodel/object_type.h"
#include "tests/support/example_items.h"
#include "tests/support/fake_client.h"
#include "tests/support/fake_selection_group.h"
#include "tests/support/fake_tree.h"
#include "tests/support/client_handles.h"
#include "tests/support/host_tables.h"
#include "tests/support/spec_item.h"
#include "tests/support/test_ports.h"

using zebtest::HostTables;

namespace concurrent_item_tables_test {

constexpr const char* kProperties = "ZEBCVTBL";
constexpr const char* kCopyMove = "ZEBCVTCL";
constexpr const char* kTopology = "ZEBCVTAL";
constexpr std::uint64_t kFirstConnection = 700;
constexpr int kSessions = 8;
constexpr int kRounds = 6;
// The round in which the first session deletes the second queue.
constexpr int kDoomedRound = kRounds / 2;
// A delete finds the item busy while another session changes it, or its system owned
// while another session moves an item out of it: it is asked again, at most this often
// (each try is a whole request, so the others move on meanwhile).
constexpr int kDeleteTries = 2000;
// The changed property: attribute 21 of application 1.
constexpr std::int32_t kKey = 4096 + 21;
constexpr std::int32_t kPiece = 64;
constexpr const char* kStart = "START";

const std::int32_t kBusy = zebtest::wideStatus(cmrc::kBusy);
const std::int32_t kNotFound = zebtest::wideStatus(cmrc::kItemNotFound);
// What a change or a delete is answered while another session's request owns the item
// or its system (a copy, a move, a delete).
const std::int32_t kOwned = zebtest::wideStatus(cmrc::kOwnedByAnother);

// The value session `s` sets on the item in round `r`: every third one is longer than a
// piece and goes in two.
std::string valueOf(const char* what, int s, int r) {
  std::string value = std::string(what) + ".S" + std::to_string(s) + ".R" + std::to_string(r);
  if (r % 3 == 1) value += "." + std::string(kPiece, 'x');
  return value;
}

// A queue whose class lists the changed property among its own, as an application's
// queue lists its attributes: the property table reads only what an item lists.
class Queue : public CMConfigResource {
 public:
  explicit Queue(const CMItemSpec& spec)
      : CMConfigResource(spec.type, spec.handle, spec.parent, spec.basedOn, spec.attributeText, nullptr, 0, 0,
                         spec.modelInherited) {}
  int getNumPossibleAttributes() const override { return CMConfigResource::getNumPossibleAttributes() + 1; }
  void getPossibleAttibutes(int* keys) const override {
    CMConfigResource::getPossibleAttibutes(keys);
    keys[CMConfigResource::getNumPossibleAttributes()] = kKey;
  }
};

// A system group that carries its own lock, as the groups of the configuration do: the
// owners of an item that holds no lock and has no ancestor that does are guarded by
// nothing.
class Group : public zebtest::SpecItem {
 public:
  explicit Group(const CMItemSpec& spec) : SpecItem(spec, 2) { createLock("SystemGroup", 1); }
};

using TableRow = HostTables::Row;

// One acknowledged change: the item, the value and the user whose session made it.
using Change = std::tuple<std::string, std::string, std::string>;

// One client's session and what it saw.
struct Client {
  int index = 0;
  std::string user;
  std::string session;
  std::uint64_t connection = 0;
  std::vector<Change> acknowledged;
  // Every item it made, whether it is still there or not.
  std::vector<std::string> made;
  int copies = 0;
  int moves = 0;
  int deletes = 0;
  int doomedDeleted = 0;
};

class ConcurrentItemTables : public ::testing::Test {
 protected:
  ConcurrentItemTables() {
    ports.buildStore();
    ports.buildBackground();
    ports.buildApplications();
    // Managed systems tell their agents of what changes below them.
    ports.buildAgents();
    ports.buildItems().setItemFactory([this](const CMItemSpec& spec) -> CMConfigItem* {
      switch (spec.type.getType()) {
        case CMObjectType::kResource:
          return new Queue(spec);
        case CMObjectType::kManagedSystemGroup:
          return new Group(spec);
        case CMObjectType::kSelectionGroup:
          return zebtest::makeTemporaryGroup(ports);
        default:
          return zebtest::makeExampleItem(spec);
      }
    });
  }
  void SetUp() override {
    group = make(nullptr, CMObjectType::kManagedSystemGroup, "<2;0;1;NORTH;>");
    alpha = group ? make(group, CMObjectType::kManagedSystem, "<3;0;1;ALPHA;>") : nullptr;
    beta = group ? make(group, CMObjectType::kManagedSystem, "<3;0;1;BETA;>") : nullptr;
    ASSERT_TRUE(group && alpha && beta);
    queue = make(alpha, CMObjectType::kResource, std::string("<8;0;1;ORDERS.IN;><21;1;1;") + kStart + ";>");
    doomed = make(alpha, CMObjectType::kResource, std::string("<8;0;1;ORDERS.OLD;><21;1;1;") + kStart + ";>");
    ASSERT_TRUE(queue && doomed);
    // Kept as text: the deleted queue's object may go.
    queueHandle = zebtest::handleText(*queue);
    doomedHandle = zebtest::handleText(*doomed);
    for (int i = 0; i < kSessions; ++i) {
      Client& client = clients[i];
      client.index = i;
      client.user = "user" + std::to_string(i);
      client.connection = kFirstConnection + static_cast<std::uint64_t>(i);
      client.session = fakes.logOn(client.user, client.connection);
      fakes.client().findSession(zebtest::handleOfText(client.session))->setMode(1, nullptr, 0);
    }
  }

  CMConfigItem* make(CMConfigItem* parent, int type, const std::string& attributes) {
    return tree.makeStored(parent, type, attributes);
  }
  // The client's request on the table with PRB_ACT; `more` adds conditions.
  static std::string query(const char* table, std::int32_t action, const Client& client, const std::string& more) {
    return std::string("SELECT * FROM ") + table + " WHERE PRB_ACT = " + std::to_string(action) +
           " AND USER_HNDL = '" + client.session + "'" + more;
  }
  static std::string is(const char* column, const std::string& value) {
    return std::string(" AND ") + column + " = '" + value + "'";
  }
  static std::string is(const char* column, std::int32_t value) {
    return std::string(" AND ") + column + " = " + std::to_string(value);
  }
  // The rows of the client's request, which must end after them: each answer is kept
  // by the thread that asked, as its rows read it.
  struct Rows {
    std::shared_ptr<HostTables::Answer> answer;
    std::size_t size() const { return answer->rows.size(); }
    TableRow operator[](std::size_t row) const { return TableRow{answer.get(), row}; }
  };
  Rows rows(const Client& client, const std::string& sql) {
    Rows all{std::make_shared<HostTables::Answer>(tables.run(sql, {client.user, client.connection}))};
    EXPECT_EQ(all.answer->failure, "") << sql;
    EXPECT_FALSE(all.answer->waiting) << sql;
    return all;
  }
  // The status of the last row of a request that answers one row per call.
  std::int32_t status(const Client& client, const std::string& sql) {
    const Rows all = rows(client, sql);
    return all.size() == 0 ? -1 : all[all.size() - 1].status();
  }

  // Sets the item's property in one request, or in two when it is longer than a piece.
  std::int32_t change(const Client& client, const std::string& handle, const std::string& value) {
    auto update = [&](const std::string& piece, std::int32_t append) {
      return query(kProperties, 4, client,
                   is("HANDLE", handle) + is("PROP_NAME", kKey) + is("PROP_LAST", 1) + is("PROPAPPEND", append) +
                       is("PROP_VAL", piece));
    };
    if (value.size() > static_cast<std::size_t>(kPiece)) {
      const std::int32_t first = status(client, update(value.substr(0, kPiece), 1));
      if (first != 0) return first;
      return status(client, update(value.substr(kPiece), 0));
    }
    return status(client, update(value, 0));
  }
  // Changes the item and notes the change when it is acknowledged; any other answer is
  // one that a missing item or another session's hold gives.
  void changeAndNote(Client& client, const std::string& handle, const std::string& value) {
    const std::int32_t answer = change(client, handle, value);
    if (answer == 0) {
      client.acknowledged.emplace_back(handle, value, client.user);
    } else {
      EXPECT_TRUE(answer == kNotFound || answer == kOwned) << handle << " " << value << " answered " << answer;
    }
  }
  // The property's resolved value as a client reads it (pieces joined); nullopt when the
  // item is not there.
  std::optional<std::string> read(const Client& client, const std::string& handle) {
    const Rows all = rows(client, query(kProperties, 3, client, is("HANDLE", handle) + is("DATA_SRC", 4)));
    std::optional<std::string> value;
    for (std::size_t r = 0; r < all.size(); ++r) {
      const TableRow row = all[r];
      if (row.status() != 0) {
        EXPECT_EQ(row.status(), kNotFound) << handle;
        return std::nullopt;
      }
      if (row.integer("PROP_NAME") == kKey) value = value.value_or("") + row.text("PROP_VAL");
    }
    EXPECT_TRUE(value.has_value()) << handle;
    return value;
  }
  // A copy of the item below `target`: its handle, or empty when there was none to copy.
  std::string copy(Client& client, const std::string& from, const CMConfigItem& target) {
    const Rows all = rows(client, query(kCopyMove, 3, client,
                                        is("COPY_TYPE", 1) + is("FROM_HNDL", from) +
                                            is("TO_HNDL", zebtest::handleText(target))));
    if (all.size() != 1 || all[0].status() != 0) return {};
    const std::string made = all[0].text("NEW_HNDL");
    EXPECT_FALSE(made.empty());
    client.made.push_back(made);
    ++client.copies;
    return made;
  }
  // The item moved below `target` (a new item there, the old one gone): the new
  // handle, or empty when it did not move.
  std::string move(Client& client, const std::string& handle, const CMConfigItem& target) {
    const Rows all = rows(client, query(kCopyMove, 3, client,
                                        is("COPY_TYPE", 2) + is("TO_HNDL", zebtest::handleText(target)) +
                                            zebtest::namedParameter("DEFINE_GROUP", handle)));
    if (all.size() != 1 || all[0].status() != 0) return {};
    const std::string made = all[0].text("NEW_HNDL");
    EXPECT_FALSE(made.empty());
    client.made.push_back(made);
    ++client.moves;
    return made;
  }
  // Deletes the item, asking again while it is busy or its system is owned by another
  // session's move: the last answer.
  std::int32_t remove(const Client& client, const std::string& handle) {
    std::int32_t answer = kBusy;
    for (int i = 0; i < kDeleteTries && (answer == kBusy || answer == kOwned); ++i) {
      answer = status(client, query(kTopology, 1, client, is("TO_HNDL", handle)));
    }
    return answer;
  }

  // What one session does in each round.
  void work(Client& client) {
    for (int r = 0; r < kRounds; ++r) {
      changeAndNote(client, queueHandle, valueOf("Q", client.index, r));
      if (client.index == 0 && r == kDoomedRound) {
        EXPECT_EQ(remove(client, doomedHandle), 0);
        ++client.doomedDeleted;
      } else {
        changeAndNote(client, doomedHandle, valueOf("D", client.index, r));
      }
      if (const std::optional<std::string> seen = read(client, queueHandle)) {
        EXPECT_TRUE(possibleQueueValues.count(*seen) != 0) << *seen;
      }
      // A copy of the queue in the other system, changed there and moved back.
      std::string mine = copy(client, queueHandle, *beta);
      if (mine.empty()) continue;
      changeAndNote(client, mine, valueOf("C", client.index, r));
      if (const std::string moved = move(client, mine, *alpha); !moved.empty()) mine = moved;
      changeAndNote(client, mine, valueOf("M", client.index, r));
      read(client, mine);
      // The neighbour another session made last: read and copied while its owner may
      // move or delete it, and the copy deleted again.
      const std::string neighbour = latestOf((client.index + 1) % kSessions);
      publish(client.index, mine);
      if (!neighbour.empty()) {
        read(client, neighbour);
        if (const std::string theirs = copy(client, neighbour, *beta); !theirs.empty()) {
          if (remove(client, theirs) == 0) ++client.deletes;
        }
      }
      if (r % 2 == 0 && remove(client, mine) == 0) ++client.deletes;
    }
  }
  std::string latestOf(int index) {
    std::lock_guard<std::mutex> lock(latestMutex);
    return latest[index];
  }
  void publish(int index, const std::string& handle) {
    std::lock_guard<std::mutex> lock(latestMutex);
    latest[index] = handle;
  }

  // The value of the property in an attribute text; nullopt without one.
  static std::optional<std::string> valueIn(const CMAttributeSet& attributes) {
    const CMAttribute* found = attributes.findAttrKey(CMAttributeKey(kKey));
    if (found == nullptr) return std::nullopt;
    std::string value;
    found->getValue(value, 0);
    return value;
  }
  // The stored record of the item below the parent: its attribute text, nullopt when none.
  std::optional<std::string> storedText(const CMConfigHandle& parent, const CMConfigHandle& handle) {
    const std::optional<CMRecordData> record = ports.buildStore().records().record(parent, handle);
    if (!record) return std::nullopt;
    return record->getAttributeString() != nullptr ? record->getAttributeString() : "";
  }
  // The settings changes of the audit records committed: item, new value of the property
  // and user.
  std::multiset<Change> auditedChanges() {
    std::multiset<Change> changes;
    for (const auto& record : ports.buildStore().records().auditRecords()) {
      const auto* settings = dynamic_cast<const CMSettingsChangeAuditLogRecord*>(record.get());
      if (settings == nullptr) continue;
      CMAttributeSet values;
      settings->getNewAttributes(values);
      if (const std::optional<std::string> value = valueIn(values)) {
        char handle[CMConfigHandle::kExternCharSize] = {};
        settings->getObjHandle().getExternChar(handle, sizeof handle);
        changes.emplace(handle, *value, settings->getUserId());
      }
    }
    return changes;
  }

  zebtest::TestPorts ports;
  // The items outlive the sessions, which give back what they own as they go.
  zebtest::FakeTree tree{ports};
  zebtest::AnchoredFakes fakes{ports};
  HostTables tables;
  CMConfigItem* group = nullptr;
  CMConfigItem* alpha = nullptr;
  CMConfigItem* beta = nullptr;
  CMConfigItem* queue = nullptr;
  CMConfigItem* doomed = nullptr;
  std::string queueHandle;
  std::string doomedHandle;
  Client clients[kSessions];
  std::set<std::string> possibleQueueValues = [] {
    std::set<std::string> values{kStart};
    for (int s = 0; s < kSessions; ++s) {
      for (int r = 0; r < kRounds; ++r) values.insert(valueOf("Q", s, r));
    }
    return values;
  }();
  std::mutex latestMutex;
  std::string latest[kSessions];
};

TEST_F(ConcurrentItemTables, EveryAcknowledgedChangeIsStoredAndAuditedAndNothingDeletedStays) {
  {
    std::vector<std::thread> threads;
    for (Client& client : clients) threads.emplace_back([this, &client] { work(client); });
    for (std::thread& thread : threads) thread.join();
  }

  // Each acknowledged change is audited once per acknowledgement, under its own user.
  const std::multiset<Change> audited = auditedChanges();
  std::map<std::string, std::set<std::string>> acknowledgedOf;
  std::set<std::string> handles{queueHandle, doomedHandle};
  int copies = 0;
  int moves = 0;
  int doomedDeleted = 0;
  for (const Client& client : clients) {
    for (const Change& change : client.acknowledged) {
      EXPECT_NE(audited.count(change), 0u) << std::get<0>(change) << " " << std::get<1>(change) << " "
                                           << std::get<2>(change);
      acknowledgedOf[std::get<0>(change)].insert(std::get<1>(change));
    }
    handles.insert(client.made.begin(), client.made.end());
    copies += client.copies;
    moves += client.moves;
    doomedDeleted += client.doomedDeleted;
  }
  EXPECT_EQ(doomedDeleted, 1);
  EXPECT_GT(copies, 0);
  EXPECT_GT(moves, 0);
  EXPECT_FALSE(acknowledgedOf[queueHandle].empty());

  // An item in memory has its record, with the value memory holds, which is one of its
  // own acknowledged values once it had any; an item that went has no record left.
  const CMFindOptions inMemory{.load = false, .verify = false};
  for (const std::string& handleText : handles) {
    SCOPED_TRACE(handleText);
    const CMConfigHandle handle = zebtest::handleOfText(handleText);
    const CMConfigItem* item = ports.directory().find(handle, inMemory);
    if (item == nullptr) {
      for (const CMConfigItem* parent : {alpha, beta}) {
        EXPECT_FALSE(storedText(parent->getHandle(), handle).has_value()) << "under " << parent->getNameText(49);
      }
      continue;
    }
    ASSERT_NE(item->getParent(), nullptr);
    const std::optional<std::string> stored = storedText(item->getParent()->getHandle(), handle);
    ASSERT_TRUE(stored.has_value());
    std::optional<std::string> held;
    {
      CMAttributeSetHold hold(item->getAttributeSet(), kLockShared);
      held = valueIn(item->getAttributeSet());
    }
    const std::optional<std::string> storedValue = valueIn(CMAttributeSet(stored->c_str(), 1));
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(storedValue, held);
    const auto own = acknowledgedOf.find(handleText);
    if (own != acknowledgedOf.end()) {
      EXPECT_NE(own->second.count(*held), 0u) << *held;
    }
  }
  EXPECT_EQ(ports.directory().find(zebtest::handleOfText(doomedHandle), inMemory), nullptr);
}

}  // namespace concurrent_item_tables_test
