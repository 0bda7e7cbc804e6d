/*
 * Checks audit log records built in three ways: from an item, from bare names, and from a stored
 * row with its details text. The first two ask the fake session, directory and application roles
 * for the user and names, so a test builds those roles before its records; records read from a row
 * are also made without them. A round trip goes through rowOf and detailsText, which turn a record
 * into what the log would hold, and then through the constructor that takes both. The remaining
 * tests cover masking of secrets, the action numbers and the commit of records by a work unit.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>

#include "objectmodel/audit_log_record.h"
#include "manager/config_work_unit.h"
#include "manager/user_session.h"
#include "tests/support/named_test_item.h"
#include "tests/support/test_ports.h"

namespace audit_log_record_test {

using zebtest::NamedItem;

// Reads the first value of one detail attribute. The text "<absent>" keeps a missing attribute
// apart from one whose value is empty.
std::string detail(const CMAuditLogRecord& record, int key) {
  CMAttributeSet details;
  EXPECT_EQ(record.getDetailAttributes(details), 0u);
  const CMAttribute* attribute = details.findAttrKey(CMAttributeKey(key));
  if (attribute == nullptr) return "<absent>";
  std::string value;
  attribute->getValue(value, 0);
  return value;
}

TEST(AuditLogRecord, DescribesTheItemAndTheActingUser) {
  zebtest::TestPorts configuration;
  zebtest::FakeSessions& sessions = configuration.buildSessions();
  configuration.buildDirectory();
  zebtest::FakeApplications& applications = configuration.buildApplications();
  sessions.setActiveSessionUserId(std::string(60, 'u'));
  applications.setApplicationName(0, "ZQRAPP");
  NamedItem system(2, 1, nullptr, nullptr, nullptr, "NORTHSYS");
  auto* group = new NamedItem(3, 2, &system, nullptr, nullptr, "GROUP");
  auto* item = new NamedItem(4, 3, group, nullptr, nullptr, "PAYROLL.Q");
  const CMAuditLogRecord record(CMAuditLogRecord::kMove, item);
  EXPECT_EQ(record.getType().getType(), 39);
  EXPECT_EQ(record.getParent(), nullptr);
  EXPECT_EQ(record.getAction(), CMAuditLogRecord::kMove);
  EXPECT_EQ(record.getObjHandle(), item->getHandle());
  EXPECT_STREQ(record.getObjName(), "PAYROLL.Q");
  // The item's direct parent is the group, so this name has to be found two levels up, past
  // "GROUP".
  EXPECT_STREQ(record.getConfigSysName(), "NORTHSYS");
  EXPECT_EQ(record.getTargetObjType().getType(), 4);
  // The session gives 60 characters and the record keeps 47 of them.
  EXPECT_EQ(std::string(record.getUserId()), std::string(47, 'u'));
  EXPECT_STREQ(record.getApplName(), "ZQR");  // the code is cut to 3 characters
  EXPECT_EQ(record.shouldBeAudited(), 0);
  // A plain record has no details of its own: 167 is the key under which a settings change keeps
  // its original values.
  EXPECT_EQ(detail(record, 167), "<absent>");
  // Each record has its own permanent handle of its kind; a clone keeps it.
  EXPECT_FALSE(record.getHandle().isNull());
  EXPECT_FALSE(record.getHandle().isTemporary());
  EXPECT_EQ(record.getHandle().getType().getType(), 39);
  // Same action and same item as the first record, so a difference in handles can't come from the
  // arguments.
  const CMAuditLogRecord next(CMAuditLogRecord::kMove, item);
  EXPECT_NE(next.getHandle(), record.getHandle());
  const std::unique_ptr<CMAuditLogRecord> clone(record.clone());
  EXPECT_EQ(clone->getHandle(), record.getHandle());
}

TEST(AuditLogRecord, KindsCarryTheirDetailsAndCloneThem) {
  zebtest::TestPorts configuration;
  configuration.buildSessions();
  configuration.buildDirectory();
  configuration.buildApplications();
  NamedItem system(2, 1, nullptr, nullptr, nullptr, "SRC.SYS");
  auto* sourceParent = new NamedItem(3, 2, &system, nullptr, nullptr, "SRC.GROUP");
  auto* source = new NamedItem(4, 3, sourceParent, nullptr, nullptr, "Q");
  NamedItem targetParent(3, 4, nullptr, nullptr, nullptr, "NEW.GROUP");
  auto* copy = new NamedItem(4, 5, &targetParent, nullptr, nullptr, "Q");

  // The 1 makes the reader take a doubled separator as one character of the value: "b>>c" is the
  // value "b>c", and "x;;y" below is the single value "x;y", which is why its count is 1.
  const CMAttributeSet before("<5;0;2;a;b>>c;>", 1);
  const CMAttributeSet after("<5;0;1;x;;y;>", 1);
  const CMSettingsChangeAuditLogRecord settings(CMAuditLogRecord::_LogType(4), source, &before, &after);
  const CMCopiedObjectAuditLogRecord copied(CMAuditLogRecord::kCopyByReplication, copy, source);
  // The three texts are the new parent, the original parent and the original system, in that
  // order. They differ from the names in the item tree, so the cases show that the given texts win
  // over those of the item's own parents.
  const CMCopiedObjectAuditLogRecord named(CMAuditLogRecord::kMove, copy, "N", "O", "S");

  struct Case {
    const char* name;
    const CMAuditLogRecord* record;
    int key;
    const char* expected;
  };
  const Case cases[] = {
      {"original values", &settings, 167, "<5;0;2;a;b>>c;>"},
      {"new values", &settings, 168, "<5;0;1;x;;y;>"},
      {"copied: original parent", &copied, 169, "SRC.GROUP"},
      {"copied: original system", &copied, 170, "SRC.SYS"},
      {"copied: new parent", &copied, 171, "NEW.GROUP"},
      {"named: new parent", &named, 171, "N"},
      {"named: original parent", &named, 169, "O"},
      {"named: original system", &named, 170, "S"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail(*c.record, c.key), c.expected);
    // Cloned through the base pointer: a kind that did not override clone would lose its details
    // here and give "<absent>".
    std::unique_ptr<CMAuditLogRecord> clone(c.record->clone());
    EXPECT_EQ(detail(*clone, c.key), c.expected);
    EXPECT_EQ(clone->getAction(), c.record->getAction());
    EXPECT_STREQ(clone->getObjName(), "Q");
  }
}

// The row the audit log writes for a record: its columns, and the char form of its
// detail attributes as the details text.
std::string detailsText(const CMAuditLogRecord& record) {
  CMAttributeSet details;
  EXPECT_EQ(record.getDetailAttributes(details), 0u);
  std::string text(static_cast<std::size_t>(details.getCharAttributeSize()), '\0');
  details.getCharAttribute(text.data(), static_cast<int>(text.size()));
  // Going through c_str ends the text at its first NUL, so that unused bytes of the buffer don't
  // count in the size the tests look at.
  return text.c_str();
}

CMLogData rowOf(const CMAuditLogRecord& record) {
  // Columns not filled below, such as the application name and the resource type, stay zero, so a
  // record read back from this row can't be compared on them.
  CMLogData row{};
  // One buffer serves both handles in turn; this works because put has filled the row's field
  // before the next call overwrites the buffer.
  char text[CMConfigHandle::kExternCharSize];
  CMLogData::put(row.handle, record.getHandle().getExternChar(text, sizeof text));
  CMLogData::put(row.objHandle, record.getObjHandle().getExternChar(text, sizeof text));
  char time[17] = {};
  record.getTime().getVTTime(time, sizeof time);
  CMLogData::put(row.time, time);
  CMLogData::put(row.objName, record.getObjName());
  CMLogData::put(row.userId, record.getUserId());
  row.action = record.getAction();
  row.objType = record.getTargetObjType().getType();
  return row;
}

// The user text is the session's user, followed by ':' and the item's name when the background
// work concerns an item of type 33. An item of type 37 adds nothing, and without a session the
// text is empty even inside a scheduled run.
TEST(AuditLogRecord, TheUserIsTheSessionAndTheScheduledUpdateItRunsFor) {
  zebtest::TestPorts configuration;
  zebtest::FakeSessions& sessions = configuration.buildSessions();
  zebtest::FakeBackground& fakeBackground = configuration.buildBackground();
  configuration.buildDirectory();
  configuration.buildApplications();
  CMUserSession session(CMConfigHandle::createPermanentHandle(35, 1), "alice", CMAffinity(), 1, 0);
  NamedItem scheduled(33, 4, nullptr, nullptr, nullptr, "NIGHTLY.RUN");
  NamedItem other(37, 5, nullptr, nullptr, nullptr, "IMPORTED");
  NamedItem item(4, 3, nullptr, nullptr, nullptr, "Q");
  struct Case {
    const char* name;
    CMUserSession* session;
    const CMConfigItem* secondary;
    const char* expected;
  };
  const Case cases[] = {
      {"no session", nullptr, nullptr, ""},
      {"no session inside a scheduled run", nullptr, &scheduled, ""},
      {"a client's session", &session, nullptr, "alice"},
      {"inside a scheduled update's run", &session, &scheduled, "alice:NIGHTLY.RUN"},
      {"background work about another item", &session, &other, "alice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Session and background item are set before the records are made, since the constructors take
    // the user from them. Both constructors, from an item and from names, must agree.
    sessions.setActiveSession(c.session);
    fakeBackground.setBackgroundOperation(0, c.secondary);
    EXPECT_STREQ(CMAuditLogRecord(CMAuditLogRecord::kActualCreated, &item).getUserId(), c.expected);
    EXPECT_STREQ(CMAuditLogRecord(CMAuditLogRecord::kActualDeleted, "KQMAPP", "Q", "SYS", CMObjectType(4),
                                  CMResourceType(0))
                     .getUserId(),
                 c.expected);
  }
  // The session is declared after the configuration and so is destroyed before it; the fake has to
  // let go of the pointer first.
  sessions.setActiveSession(nullptr);
}

TEST(AuditLogRecord, ASettingsChangeOfMoreThan1024BytesSurvivesTheRow) {
  zebtest::TestPorts configuration;
  configuration.buildSessions();
  configuration.buildDirectory();
  configuration.buildApplications();
  NamedItem item(4, 3, nullptr, nullptr, nullptr, "Q");
  const std::string big(1500, 'x');
  // Each set travels as one value inside the details, so the pair in "a>>b" must come through two
  // levels of writing and reading unchanged.
  const CMAttributeSet before(("<5;0;1;" + big + ";><6;0;2;a>>b;c;>").c_str(), 1);
  // The 'y' stands behind 1500 equal bytes, so a cut at 1024 would lose the very part that
  // changed.
  const CMAttributeSet after(("<5;0;1;" + big + "y;>").c_str(), 1);
  const CMSettingsChangeAuditLogRecord record(CMAuditLogRecord::kAttributesChanged, &item, &before, &after);
  const std::string details = detailsText(record);
  // Two values of 1500 bytes or more, one from each set, must both be in the text.
  ASSERT_GT(details.size(), 3000u);

  const CMSettingsChangeAuditLogRecord back(rowOf(record), details.c_str());
  CMAttributeSet values;
  back.getOrigAttributes(values);
  EXPECT_TRUE(values == before);
  // The set still holds the original values here. Equality with the new ones, which have no
  // attribute 6, shows that the call replaces the contents and doesn't add to them; the empty
  // result further down relies on the same.
  back.getNewAttributes(values);
  EXPECT_TRUE(values == after);
  EXPECT_EQ(back.getHandle(), record.getHandle());
  EXPECT_EQ(back.getObjHandle(), item.getHandle());
  EXPECT_EQ(back.getTime(), record.getTime());

  // Without details both sets stay empty.
  const CMSettingsChangeAuditLogRecord bare(rowOf(record), "");
  bare.getOrigAttributes(values);
  EXPECT_TRUE(values.isEmpty());
}

// An item whose attribute 6 of application 0 holds a secret.
class SecretItem : public NamedItem {
 public:
  using NamedItem::NamedItem;
  // Attribute 5 is not a secret by this answer, so the test below can also see that ordinary
  // values stay readable.
  bool holdsSecret(const CMAttributeKey& key) const override { return key == CMAttributeKey(6, 0); }
};

TEST(AuditLogRecord, ASecretChangeIsRecordedMaskedValueForValue) {
  zebtest::TestPorts configuration;
  configuration.buildSessions();
  configuration.buildDirectory();
  configuration.buildApplications();
  SecretItem item(4, 3, nullptr, nullptr, nullptr, "Q");
  const CMAttributeSet before("<5;0;1;plain;><6;0;1;old-secret;>", 1);
  // Two values, so that masking just the first one would leave "two" in the details.
  const CMAttributeSet after("<6;0;2;new;two;>", 1);
  const CMSettingsChangeAuditLogRecord record(CMAuditLogRecord::kAttributesChanged, &item, &before, &after);
  const std::string details = detailsText(record);
  EXPECT_EQ(details.find("secret"), std::string::npos) << details;
  EXPECT_EQ(details.find("two"), std::string::npos) << details;

  const CMSettingsChangeAuditLogRecord back(rowOf(record), details.c_str());
  CMAttributeSet values;
  back.getOrigAttributes(values);
  // The mask is eight asterisks whatever the length: "old-secret" has ten characters and "new" has
  // three, so the length isn't told either.
  EXPECT_TRUE(values == CMAttributeSet("<5;0;1;plain;><6;0;1;********;>", 1));
  back.getNewAttributes(values);
  // Each value masked: the record still tells what changed.
  EXPECT_TRUE(values == CMAttributeSet("<6;0;2;********;********;>", 1)) << details;
}

TEST(AuditLogRecord, KindsReadBackWithoutDetailsAreEmpty) {
  zebtest::TestPorts configuration;
  configuration.buildSessions();
  configuration.buildDirectory();
  configuration.buildApplications();
  NamedItem item(4, 3, nullptr, nullptr, nullptr, "Q");
  const CMCopiedObjectAuditLogRecord copied(CMLogData{}, "");
  EXPECT_STREQ(copied.getNewParent(), "");
  EXPECT_STREQ(copied.getOrigParent(), "");
  EXPECT_STREQ(copied.getOrigConfigSys(), "");
  // Null details are accepted like empty ones, and the number is then 0.
  EXPECT_EQ(CMApplicationSpecificAuditLogRecord(CMLogData{}, nullptr).getApplid(), 0);

  const CMApplicationSpecificAuditLogRecord application(CMAuditLogRecord::kApplicationRecord, &item, 12);
  // rowOf has no column for the number 12, so it can come back through the details text alone.
  const CMApplicationSpecificAuditLogRecord back(rowOf(application), detailsText(application).c_str());
  EXPECT_EQ(back.getApplid(), 12);
  EXPECT_EQ(std::unique_ptr<CMAuditLogRecord>(back.clone())->getHandle(), application.getHandle());
}

// The fields are filled to their last byte with no NUL, so the reader must stop at the field's
// size: 100 characters of name, 48 of user and 2 of application. A record built from a session
// keeps one character less of the user, 47.
TEST(AuditLogRecord, ARowsTextsAreReadUpToTheirFieldsEnd) {
  CMLogData row{};
  std::fill(std::begin(row.objName), std::end(row.objName), 'n');
  std::fill(std::begin(row.userId), std::end(row.userId), 'u');
  std::fill(std::begin(row.applName), std::end(row.applName), 'K');
  row.action = 14;
  row.objType = 6;
  row.rscType = 0x3001;
  const CMAuditLogRecord record(row);
  EXPECT_EQ(std::string(record.getObjName()), std::string(100, 'n'));
  EXPECT_EQ(std::string(record.getUserId()), std::string(48, 'u'));
  EXPECT_STREQ(record.getApplName(), "KK");
  EXPECT_EQ(record.getAction(), CMAuditLogRecord::kScheduledTargetsSet);
  EXPECT_EQ(record.getTargetObjType().getType(), 6);
  EXPECT_EQ(record.getTargetResourceType().getType(), 0x3001);
}

// With no item given, the object's handle is null, but the record still gets a handle of its own
// of type 39.
TEST(AuditLogRecord, ARecordFromNamesHasNoObjectHandle) {
  zebtest::TestPorts configuration;
  zebtest::FakeSessions& sessions = configuration.buildSessions();
  configuration.buildDirectory();
  configuration.buildApplications();
  sessions.setActiveSessionUserId("bob");
  const CMAuditLogRecord record(CMAuditLogRecord::kActualDeleted, "KQMAPP", "OLD.Q", "SYS1", CMObjectType(4),
                                CMResourceType(0x3001));
  EXPECT_STREQ(record.getApplName(), "KQM");
  EXPECT_STREQ(record.getObjName(), "OLD.Q");
  EXPECT_STREQ(record.getConfigSysName(), "SYS1");
  EXPECT_TRUE(record.getObjHandle().isNull());
  EXPECT_EQ(record.getHandle().getType().getType(), 39);
  EXPECT_STREQ(record.getUserId(), "bob");
  EXPECT_EQ(record.getExternalAction(), 6757u);
}

// The numbers don't follow the order of the types, so each is listed: type 8, an actual deletion,
// gives 6757, while type 12 gives 6752.
TEST(AuditLogRecord, ExternalActionsOfEveryLogType) {
  const unsigned expected[] = {0,    6750, 6753, 6759, 6756, 6751, 6754, 6755, 6757, 6758, 6760, 6761,
                               6752, 6762, 6763, 6764, 6765, 6766, 6771, 6772, 6773, 6774, 6783};
  // Starts below and ends above the table's types 0 to 22; those outside it must give 0, as type 0
  // does.
  for (int type = -1; type <= 24; ++type) {
    SCOPED_TRACE(type);
    CMLogData row{};
    row.action = type;
    const unsigned want = type >= 0 && type <= 22 ? expected[type] : 0u;
    EXPECT_EQ(CMAuditLogRecord(row).getExternalAction(), want);
  }
}

TEST(AuditLogRecord, TwoRecordsOfOneUnitKeepTheirOwnHandles) {
  zebtest::TestPorts configuration;
  zebtest::FakeStore& store = configuration.buildStore();
  configuration.buildSessions();
  configuration.buildDirectory();
  configuration.buildApplications();
  NamedItem item(4, 3, nullptr, nullptr, nullptr, "Q");
  CMConfigWorkUnit unit;
  unit.enterLevel();
  // A unit commits its audit records only with the writes they describe.
  ASSERT_EQ(unit.insert(CMReturnedDataRecord(
                CMDataBaseKey(CMConfigHandle(), item.getHandle()),
                CMRecordData(CMObjectType(4), CMConfigHandle(), CMResourceType(3), "", 0, "Q"))),
            1);
  // Both records are temporaries, gone after the call, so the unit has to keep copies.
  unit.saveAuditLogRecord(CMAuditLogRecord(CMAuditLogRecord::kActualCreated, &item));
  unit.saveAuditLogRecord(CMSettingsChangeAuditLogRecord(CMAuditLogRecord::kAttributesChanged, &item, nullptr, nullptr));
  // Leaving the outermost level commits: the insert and both audit records reach the store's
  // records here.
  ASSERT_EQ(unit.leaveLevel(1, &store.records()), 1);
  const auto& committed = store.records().auditRecords();
  ASSERT_EQ(committed.size(), 2u);
  EXPECT_NE(committed[0]->getHandle(), committed[1]->getHandle());
  EXPECT_EQ(committed[0]->getObjHandle(), committed[1]->getObjHandle());
  // The copy must keep the derived kind; one made as the base class would have lost the settings.
  EXPECT_NE(dynamic_cast<const CMSettingsChangeAuditLogRecord*>(committed[1].get()), nullptr);
}

}  // namespace audit_log_record_test
