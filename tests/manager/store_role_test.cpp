/*
 * Checks that the store role answers from the parts it was given: the audit log, the open database
 * with its root record, the global variables and the diagnostics' backup. StoreRoleParts wires the
 * role to these parts, and each test changes a part directly and then looks at the role's answer.
 * Settings are put in place before the parts that depend on them are made.
 */
#include "manager/store_role.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "database/data_base.h"
#include "manager/diagnostics.h"
#include "manager/configuration.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/framework_attributes.h"
#include "tests/support/role_parts.h"
#include "tests/support/scoped_setting.h"

namespace store_role_test {

// The database's side of the diagnostics: a backup that answers a set code and keeps
// the file it was asked for.
class Backup : public CMDataBaseDiagnostics {
 public:
  void diagDump() const override {}
  // Leaves the substitution text untouched and hands back the code as it was set.
  CMReturnCode backup(const char* fileName, CMSubstitutionText*) override {
    file = fileName;
    return CMReturnCode(code);
  }
  std::string file;
  unsigned code = 0;
};

// Gives the first value of the attribute. A missing attribute and one without values both read as
// "<absent>", which keeps them apart from an empty text.
std::string valueOf(const CMAttributeSet& set, int key) {
  const CMAttribute* attribute = set.findAttrKey(key, 0);
  if (attribute == nullptr || attribute->getCount() == 0) return "<absent>";
  std::string text;
  attribute->getValue(text, 0);
  return text;
}

// The store role over the parts, which read the audit setting as they are made.
struct StoreRoleParts {
  // Each member is built from earlier ones, ending with the role, so this order has to stay.
  zebtest::TestPorts ports;
  zebtest::RoleParts parts{ports};
  Backup backup;
  CMDiagnostics diagnostics{{ports, parts.locks, parts.crossGroupLock, parts.tracker, parts.probeTrace, parts.sqlPath,
                             backup, ports.buildSessions(), ports.buildBackground()}};
  CMStoreRole store{{parts.database, parts.tracker, parts.auditLog, parts.globalVariables, diagnostics}};
};

class StoreRoleTest : public ::testing::Test, protected StoreRoleParts {};

// A plain TEST, because a fixture would build the parts before the body could choose the setting.
// Each case sets it first and then makes its own parts; "yes" shows that case does not matter.
TEST(StoreRoleAuditTest, TheAuditLogIsAnsweredOnlyWhileTheSettingKeepsOne) {
  const std::pair<const char*, bool> cases[] = {{"YES", true}, {"yes", true}, {"NO", false}};
  for (const auto& [setting, kept] : cases) {
    SCOPED_TRACE(setting);
    zebtest::ScopedSetting audit("ZEB_AUDIT", setting);
    StoreRoleParts role;
    EXPECT_EQ(role.store.hasAuditLog(), kept ? 1 : 0);
    EXPECT_EQ(role.store.getAuditLog(), kept ? &role.parts.auditLog : nullptr);
  }
}

TEST_F(StoreRoleTest, TheRootRecordIsTheOpenDatabasesAndThereIsNoneWithoutADatabase) {
  // The text gives key 100 the value QJ, which the reads below look for.
  CMAttributeSet written("<100;0;1;QJ;>", 1);
  EXPECT_EQ(store.getDataBase(), nullptr);
  // With no database open, a write answers 0 and a read leaves the set without the attribute;
  // neither is an error to the caller.
  EXPECT_EQ(store.writeRootAttributes(written), 0);
  CMAttributeSet none;
  store.readRootAttributes(none);
  EXPECT_EQ(valueOf(none, 100), "<absent>");

  zebtest::ScopedSetting dataDirectory("ZEB_DATA_DIR", zebtest::makeScratchDir("store-role"));
  parts.database.open(std::make_unique<CMDataBase>("RZEBAPL", &ports.getLog()));
  ASSERT_TRUE(parts.database->isOpen());
  EXPECT_EQ(store.getDataBase(), parts.database.get());
  ASSERT_EQ(store.writeRootAttributes(written), 1);
  // A fresh set, so that QJ can only have come from the database and not from the set that was
  // written.
  CMAttributeSet read;
  store.readRootAttributes(read);
  EXPECT_EQ(valueOf(read, 100), "QJ");

  // The shutdown closes the database: the role asks its owner each time.
  parts.database.close();
  EXPECT_EQ(store.getDataBase(), nullptr);
  // Again a new set, since the earlier one still holds QJ.
  CMAttributeSet after;
  store.readRootAttributes(after);
  EXPECT_EQ(valueOf(after, 100), "<absent>");
}

TEST_F(StoreRoleTest, SavingTheGlobalAttributesWritesTheCountersThroughTheGlobalVariablesUntilTheQuiesce) {
  // Handing out a handle id gives the save a counter to write.
  parts.handleTable.assignNewHandleId(CMObjectType(CMObjectType::kResource), 0);
  store.saveGlobalAttributes(1);
  ASSERT_EQ(parts.root.writeCount(), 1u);
  // The last write is parsed back into a set, and only the presence of the counter is checked, not
  // its value.
  CMAttributeSet stored(parts.root.writes().back().c_str(), 1);
  EXPECT_NE(stored.findAttrKey(cmattr::kNextHandleId, 0), nullptr);

  parts.quiesce.startQuiesce(CMReturnCode(CMReturnCode::kQuiesceDataBaseError));
  store.saveGlobalAttributes(1);
  // Still the one write from before the quiesce, so the second save was dropped without an
  // exception.
  EXPECT_EQ(parts.root.writeCount(), 1u) << "nothing is written once the configuration stops";
}

TEST_F(StoreRoleTest, TheBackupIsTheDiagnosticsOnesWithItsCode) {
  // The code has to come back unchanged through the role and the diagnostics, and the file name
  // has to reach the backup the same way.
  backup.code = 0x4217A1;
  EXPECT_EQ(store.databaseBackup("/backups/one", nullptr), 0x4217A1u);
  EXPECT_EQ(backup.file, "/backups/one");
}

}  // namespace store_role_test
