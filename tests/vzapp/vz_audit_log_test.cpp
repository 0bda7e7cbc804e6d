// The queue-manager application's audit: its record read back from the framework's audit
// log (record type and details, other applications' attributes dropped), and its
// plain-text audit file, one line per change of a real object with the command text of
// the change: the line's form, blank runs shrunk, secrets masked, values that cannot
// start a line of their own, lines of any length, the file's name, the plug-in entry
// that gives the application its file, and the changes of real objects that reach it.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "agents/rc_update_set.h"
#include "manager/application_entry.h"
#include "objectmodel/attribute.h"
#include "objectmodel/attribute_set.h"
#include "objectmodel/audit_row.h"
#include "objectmodel/framework_attributes.h"
#include "objectmodel/request_set_port.h"
#include "tests/support/attribute_texts.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/scoped_time_zone.h"
#include "tests/support/vz_item_roles.h"
#include "vzapp/core/vz_audit_log.h"
#include "vzapp/core/vz_audit_record.h"
#include "vzapp/core/vz_types.h"

extern "C" void DefineApplication(CMApplication** out, CMApplicationHost* configuration);

namespace vz_audit_log_test {

namespace fs = std::filesystem;

constexpr int kDetail = 2738;

CMResourceType typeOf(short number) {
  return CMResourceType(cmvz::kApplicationId, number);
}

std::string app(int number, const std::string& value) {
  return zebtest::attributeText(static_cast<short>(number), 1, {value});
}

CMAttributeSet setOf(const std::string& text) {
  return CMAttributeSet(text.c_str(), 1);
}

// ---- The audit record ----

class AuditRecord : public ::testing::Test, public zebtest::VZItemRoles {
 protected:
  static std::string textOf(const CMAttributeSet& set) {
    const int size = set.getCharAttributeSize();
    std::string text(static_cast<std::size_t>(size), '\0');
    set.getCharAttribute(text.data(), size);
    text.resize(text.find('\0'));
    return text;
  }
  // The record the application rebuilds from a row and a details text.
  std::unique_ptr<CMVZAuditLogRecord> readBack(const std::string& details) {
    CMLogData row{};
    CMAuditLogRecord* record = application.createAuditRecord(&row, details.c_str());
    auto* own = dynamic_cast<CMVZAuditLogRecord*>(record);
    EXPECT_NE(own, nullptr);
    if (own == nullptr) delete record;
    return std::unique_ptr<CMVZAuditLogRecord>(own);
  }
};

TEST_F(AuditRecord, ARecordWrittenReadsBackWithItsTypeAndDetails) {
  CMQueueManager& system = queueManager(app(2015, "QM1"));
  const CMAttributeSet details = setOf(app(kDetail, "START CHANNEL(TO.QM2)"));
  const CMVZAuditLogRecord written(&system, 7, &details);
  CMAttributeSet stored;
  EXPECT_EQ(written.getDetailAttributes(stored), 0u);
  EXPECT_EQ(stored.getAttributeValue(CMAttributeKey(2735, 1)), "7");
  EXPECT_EQ(stored.getAttributeValue(CMAttributeKey(kDetail, 1)), "START CHANNEL(TO.QM2)");
  EXPECT_EQ(stored.getAttributeValue(CMAttributeKey(cmattr::kAuditApplicationId)), "1");
  EXPECT_EQ(stored.entries(), 3u);

  // Another application's attributes in the stored text do not belong to this record.
  const std::string text = textOf(stored) + "<2739;2;1;FOREIGN;><2735;2;1;9;>";
  const std::unique_ptr<CMVZAuditLogRecord> read = readBack(text);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->getRecordType(), 7);
  EXPECT_EQ(read->getApplid(), 1);
  EXPECT_EQ(read->getDetails().entries(), 1u);
  EXPECT_EQ(read->getDetails().getAttributeValue(CMAttributeKey(kDetail, 1)),
            "START CHANNEL(TO.QM2)");
  CMAttributeSet again;
  EXPECT_EQ(read->getDetailAttributes(again), 0u);
  EXPECT_TRUE(again == stored) << textOf(again);

  // A copy keeps both.
  const std::unique_ptr<CMAuditLogRecord> copy(read->clone());
  const auto* copied = dynamic_cast<const CMVZAuditLogRecord*>(copy.get());
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->getRecordType(), 7);
  EXPECT_EQ(copied->getDetails().entries(), 1u);
}

TEST_F(AuditRecord, ATextWithoutTheRecordTypeGivesTypeZero) {
  struct Case {
    const char* text;
    int type;
    std::size_t details;
  };
  const Case cases[] = {
      {"<2738;1;1;X;><172;0;1;1;>", 0, 1},
      {"<2735;1;1;12;>", 12, 0},
      {"<2735;2;1;12;><2738;2;1;X;>", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::unique_ptr<CMVZAuditLogRecord> read = readBack(c.text);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->getRecordType(), c.type);
    EXPECT_EQ(read->getDetails().entries(), c.details);
  }
}

// ---- The plain-text audit file ----

class AuditFile : public ::testing::Test, public zebtest::VZItemRoles {
 protected:
  std::vector<std::string> lines(const std::string& name) const {
    std::vector<std::string> out;
    std::ifstream in(fs::path(dir_) / name);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // The line without its time stamp ("MM/DD/YY HH:MM:SS ").
  static std::string message(const std::string& line) {
    return line.size() > 18 ? line.substr(18) : "";
  }

  zebtest::ScopedTimeZone zone_{"UTC0"};
  std::string dir_ = zebtest::makeScratchDir("vz-audit");
  zebtest::ScopedSetting dataDir_{"ZEB_DATA_DIR", dir_};
};

TEST_F(AuditFile, OneLinePerUpdateWithTheCommandTextAndBlankRunsShrunk) {
  {
    CMVZAuditLog log;
    const CMObjectType resource(CMObjectType::kResource);
    log.AuditLogUpdate(CM_AuditLog::kChange, "QM1", "PAY.IN", resource, typeOf(cmvz::kLocalQueue),
                       setOf(app(5, "1")));
    log.AuditLogUpdate(CM_AuditLog::kDelete, "QM1", "PAY.IN", resource, typeOf(cmvz::kLocalQueue),
                       CMAttributeSet());
    log.AuditLogUpdate(CM_AuditLog::kCreate, "QM2", "it's", resource, typeOf(cmvz::kLocalQueue),
                       setOf(app(2013, "pay  in") + app(15, "5000")));
    // The line before the file shrinks its blank runs, as the writer gives it.
    EXPECT_NE(log.lineFor(CM_AuditLog::kChange, "QM1", "PAY.IN", typeOf(cmvz::kLocalQueue),
                          setOf(app(5, "1")))
                  .find("ATTRIBUTES=<ALTER  QLOCAL  ("),
              std::string::npos);
  }
  const std::vector<std::string> written = lines(CMVZAuditLog::kDefaultName);
  ASSERT_EQ(written.size(), 3u);
  for (const std::string& line : written) {
    EXPECT_EQ(line.size() > 18
                  ? line.substr(2, 1) + line.substr(5, 1) + line.substr(11, 1) + line.substr(14, 1)
                  : "",
              "//::")
        << line;
  }
  EXPECT_EQ(message(written[0]),
            "COMMAND=<CHANGE RESOURCE> CONFIG_SYSTEM_NAME=<QM1> RESOURCE_NAME=<PAY.IN> "
            "ATTRIBUTES=<ALTER QLOCAL ('PAY.IN') DEFPSIST( YES ) >");
  EXPECT_EQ(message(written[1]),
            "COMMAND=<DELETE RESOURCE> CONFIG_SYSTEM_NAME=<QM1> RESOURCE_NAME=<PAY.IN> "
            "ATTRIBUTES=<DELETE QLOCAL ('PAY.IN') PURGE >");
  EXPECT_EQ(message(written[2]),
            "COMMAND=<CREATE RESOURCE> CONFIG_SYSTEM_NAME=<QM2> RESOURCE_NAME=<it's> "
            "ATTRIBUTES=<DEFINE QLOCAL ('it''s') DESCR('pay in') MAXDEPTH( 5000 ) >");
}

// Secrets never reach the file; a value or name with a control character cannot start a
// line; a line is written whole whatever its length.
TEST_F(AuditFile, SecretsAreMaskedNoValueStartsALineAndLongLinesStayWhole) {
  const std::string longText(3000, 'D');
  struct Case {
    const char* name;
    short type;
    std::string resource;
    std::string attributes;
    std::string wanted;  // a part of the message
    std::string unwanted;
  };
  const Case cases[] = {
      {"PASSWORD", cmvz::kSenderChannel, "TO.QM2", app(3518, "s3cret") + app(2013, "x"),
       "PASSWORD('********')", "s3cret"},
      {"LDAPPWD", cmvz::kAuthInfo, "LDAP.ONE", app(2048, "hunter2"), "LDAPPWD('********')",
       "hunter2"},
      {"a control character in a value", cmvz::kLocalQueue, "Q1",
       app(2013, "one\nDELETE QLOCAL(Q2)"), "RESOURCE_NAME=<Q1> ATTRIBUTES=<>", "DELETE"},
      {"a control character in the name", cmvz::kLocalQueue, "Q1\nDELETE", app(5, "1"),
       "RESOURCE_NAME=<Q1?DELETE> ATTRIBUTES=<>", "\r"},
      {"a long description", cmvz::kLocalQueue, "Q.LONG", app(2013, longText),
       "DESCR('" + longText + "') >", "\n"},
  };
  {
    CMVZAuditLog log;
    for (const Case& c : cases)
      log.AuditLogUpdate(CM_AuditLog::kChange, "QM1", c.resource.c_str(),
                         CMObjectType(CMObjectType::kResource), typeOf(c.type),
                         setOf(c.attributes));
  }
  const std::vector<std::string> written = lines(CMVZAuditLog::kDefaultName);
  ASSERT_EQ(written.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string line = message(written[i]);
    EXPECT_EQ(line.rfind("COMMAND=<CHANGE RESOURCE> CONFIG_SYSTEM_NAME=<QM1> ", 0), 0u) << line;
    EXPECT_NE(line.find(cases[i].wanted), std::string::npos) << line;
    EXPECT_EQ(line.find(cases[i].unwanted), std::string::npos) << line;
  }
}

TEST_F(AuditFile, TheSettingNamesTheFileElseTheDefaultNameDoes) {
  {
    CMVZAuditLog log;
    log.AuditLogUpdate(CM_AuditLog::kDelete, "QM1", "A", CMObjectType(CMObjectType::kResource),
                       typeOf(cmvz::kLocalQueue), CMAttributeSet());
  }
  {
    zebtest::ScopedSetting chosen(CMVZAuditLog::kSettingName, "chosen.log");
    CMVZAuditLog log;
    log.AuditLogUpdate(CM_AuditLog::kDelete, "QM1", "B", CMObjectType(CMObjectType::kResource),
                       typeOf(cmvz::kLocalQueue), CMAttributeSet());
  }
  ASSERT_EQ(lines("RVORVZLG").size(), 1u);
  EXPECT_NE(lines("RVORVZLG")[0].find("RESOURCE_NAME=<A>"), std::string::npos);
  ASSERT_EQ(lines("chosen.log").size(), 1u);
  EXPECT_NE(lines("chosen.log")[0].find("RESOURCE_NAME=<B>"), std::string::npos);
}

// The plug-in entry gives the application it makes its audit file; an application the
// framework does not load has none and writes nothing.
TEST_F(AuditFile, ThePlugInEntryGivesTheApplicationItsFile) {
  class Framework : public CMApplicationHost {
   public:
    int getProductVersion(const char*, char* out, int size) const override {
      std::snprintf(out, static_cast<std::size_t>(size), "%s", "03.70.01");
      return 1;
    }
  } framework;
  EXPECT_EQ(application.auditLog(), nullptr);
  CMApplication* made = nullptr;
  DefineApplication(&made, &framework);
  std::unique_ptr<CMApplication> loaded(made);
  auto* own = dynamic_cast<CMVZApplication*>(loaded.get());
  ASSERT_NE(own, nullptr);
  ASSERT_NE(own->auditLog(), nullptr);
  own->auditLog()->AuditLogUpdate(CM_AuditLog::kDelete, "QM1", "Q",
                                  CMObjectType(CMObjectType::kResource), typeOf(cmvz::kLocalQueue),
                                  CMAttributeSet());
  loaded.reset();
  ASSERT_EQ(lines(CMVZAuditLog::kDefaultName).size(), 1u);
}

// A change, a creation and a deletion of a queue's real object, as its queue manager's
// update queues them, each give a line naming the queue manager and the queue; other
// applications' attributes stay out of the command.
TEST_F(AuditFile, ChangesOfRealObjectsAreWritten) {
  application.setAuditLog(std::make_unique<CMVZAuditLog>());
  agent("hosta", "");
  CMQueueManager& system = queueManager(app(2015, "QM1") + "<11;0;1;hosta;>");
  CMConfigItem& queue =
      resource(typeOf(cmvz::kLocalQueue), app(2016, "PAY.IN") + app(2013, "payments"), system);
  CMRCUpdateSet* set = actuals.createUpdateSet(1, &system, nullptr, 2);
  ASSERT_NE(set, nullptr);
  auto& real = dynamic_cast<CMConfigResource&>(queue);
  real.updateActual(setOf(app(15, "900") + "<15;0;1;7;>"), *set, nullptr);
  real.createActual(*set, 1);
  EXPECT_EQ(system.deleteActualResource(queue, *set, 1, nullptr), 0u);
  actuals.requestSets().discard(set);
  application.setAuditLog(nullptr);

  const std::vector<std::string> written = lines(CMVZAuditLog::kDefaultName);
  ASSERT_EQ(written.size(), 3u);
  const std::string names =
      "CONFIG_SYSTEM_NAME=<" + system.getNameText(201) + "> RESOURCE_NAME=<PAY.IN>";
  EXPECT_EQ(message(written[0]), "COMMAND=<CHANGE RESOURCE> " + names +
                                     " ATTRIBUTES=<ALTER QLOCAL ('PAY.IN') MAXDEPTH( 900 ) >");
  EXPECT_EQ(
      message(written[1])
          .rfind("COMMAND=<CREATE RESOURCE> " + names + " ATTRIBUTES=<DEFINE QLOCAL ('PAY.IN')", 0),
      0u)
      << written[1];
  EXPECT_NE(message(written[1]).find("DESCR('payments')"), std::string::npos) << written[1];
  EXPECT_EQ(
      message(written[2])
          .rfind("COMMAND=<DELETE RESOURCE> " + names + " ATTRIBUTES=<DELETE QLOCAL ('PAY.IN')", 0),
      0u)
      << written[2];
}

}  // namespace vz_audit_log_test
