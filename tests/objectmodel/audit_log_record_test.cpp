#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "objectmodel/audit_log_record.h"
#include "tests/support/named_test_item.h"
#include "tests/support/test_configuration.h"

namespace {

using zebtest::NamedItem;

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
  zebtest::TestConfiguration configuration;
  configuration.setActiveSessionUserId(std::string(60, 'u'));
  configuration.setApplicationName(0, "ZQRAPP");
  NamedItem system(2, 1, nullptr, nullptr, nullptr, "NORTHSYS");
  auto* group = new NamedItem(3, 2, &system, nullptr, nullptr, "GROUP");
  auto* item = new NamedItem(4, 3, group, nullptr, nullptr, "PAYROLL.Q");
  const CMAuditLogRecord record(CMAuditLogRecord::kMove, item);
  EXPECT_EQ(record.getType().getType(), 39);
  EXPECT_EQ(record.getParent(), nullptr);
  EXPECT_EQ(record.getAction(), CMAuditLogRecord::kMove);
  EXPECT_EQ(record.getObjHandle(), item->getHandle());
  EXPECT_STREQ(record.getObjName(), "PAYROLL.Q");
  EXPECT_STREQ(record.getConfigSysName(), "NORTHSYS");
  EXPECT_EQ(record.getTargetObjType().getType(), 4);
  EXPECT_EQ(std::string(record.getUserId()), std::string(47, 'u'));
  EXPECT_STREQ(record.getApplName(), "ZQR");  // the code is cut to 3 characters
  EXPECT_EQ(record.shouldBeAudited(), 0);
  EXPECT_EQ(detail(record, 167), "<absent>");
  // Each record has its own permanent handle of its kind; a clone keeps it.
  EXPECT_FALSE(record.getHandle().isNull());
  EXPECT_FALSE(record.getHandle().isTemporary());
  EXPECT_EQ(record.getHandle().getType().getType(), 39);
  const CMAuditLogRecord next(CMAuditLogRecord::kMove, item);
  EXPECT_NE(next.getHandle(), record.getHandle());
  const std::unique_ptr<CMAuditLogRecord> clone(record.clone());
  EXPECT_EQ(clone->getHandle(), record.getHandle());
}

TEST(AuditLogRecord, KindsCarryTheirDetailsAndCloneThem) {
  zebtest::TestConfiguration configuration;
  NamedItem system(2, 1, nullptr, nullptr, nullptr, "SRC.SYS");
  auto* sourceParent = new NamedItem(3, 2, &system, nullptr, nullptr, "SRC.GROUP");
  auto* source = new NamedItem(4, 3, sourceParent, nullptr, nullptr, "Q");
  NamedItem targetParent(3, 4, nullptr, nullptr, nullptr, "NEW.GROUP");
  auto* copy = new NamedItem(4, 5, &targetParent, nullptr, nullptr, "Q");

  const CMAttributeSet before("<5;0;2;a;b>>c;>", 1);
  const CMAttributeSet after("<5;0;1;x;;y;>", 1);
  const CMSettingsChangeAuditLogRecord settings(CMAuditLogRecord::_LogType(4), source, &before, &after);
  const CMCopiedObjectAuditLogRecord copied(CMAuditLogRecord::kCopyByReplication, copy, source);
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
    std::unique_ptr<CMAuditLogRecord> clone(c.record->clone());
    EXPECT_EQ(detail(*clone, c.key), c.expected);
    EXPECT_EQ(clone->getAction(), c.record->getAction());
    EXPECT_STREQ(clone->getObjName(), "Q");
  }
}

}  // namespace
