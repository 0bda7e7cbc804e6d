// The directory password of authentication information as a client reaches it: the real
// host program with the queue-manager plug-in and an imported queue manager holding one
// such object. Through psql a client exports the queue manager as a command script, which
// carries the object without its password, and reads the password only as a mask, which
// written back leaves it as it was.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "objectmodel/config_handle.h"
#include "objectmodel/object_type.h"
#include "tests/frontend/tables_host_fixture.h"
#include "tests/support/export_file_text.h"
#include "tests/support/host_process.h"
#include "tests/support/vz_host_fixture.h"
#include "tests/support/vz_host_queries.h"

namespace vz_objects_host_test {

using zebtest::HostProcess;
using zebtest::tableshost::logon;
using zebtest::tableshost::outputLines;

constexpr int kApplication = 4096;  // the plug-in's keys and resource types: 4096 + the number
constexpr int kQueueManagerType = kApplication;
constexpr int kAuthInfoType = kApplication + 20;
constexpr int kScriptExport = 4;  // RUN_TYPE of the exchange table

constexpr const char* kPort = "6557";
const std::string kSecret = "s3cret.pw";

// The items, as an operator's import file: a group with a queue manager on Unix at a level
// with authentication information, holding AI1 with its directory, user and password.
std::string itemImages() {
  const auto handle = [](int type, unsigned long id) {
    return CMConfigHandle::createPermanentHandle(type, id);
  };
  const CMConfigHandle group = handle(CMObjectType::kManagedSystemGroup, 1);
  const CMConfigHandle manager = handle(CMObjectType::kManagedSystem, 1);
  return "$EXPORT$\n" +
         zebtest::imageLine(group, CMConfigHandle(), CMObjectType::kManagedSystemGroup,
                            "<2;0;1;SECURITY;>") +
         zebtest::imageLine(manager, group, CMObjectType::kManagedSystem,
                            "<2015;1;1;QM.SEC;><32;1;1;3;><2814;1;1;4608;>", kQueueManagerType) +
         zebtest::imageLine(
             handle(CMObjectType::kResource, 1), manager, CMObjectType::kResource,
             "<2045;1;1;AI1;><2053;1;1;dir.one(389);><2047;1;1;cn=reader;><2048;1;1;" + kSecret +
                 ";>",
             kAuthInfoType);
}

class ObjectsHost : public zebtest::VZHostTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startHost({"vz-objects", kPort, "VZOQJ001", itemImages()}));

    auto [status, output] =
        psql(logon(me_) +
             zebtest::objectListQuery(CMObjectType::kManagedSystem, kQueueManagerType,
                                      "'" + kNullHandle + "'", "HANDLE", " \\gset") +
             "\\echo :HANDLE\n" +
             zebtest::objectListQuery(CMObjectType::kResource, kAuthInfoType, ":'HANDLE'"));
    ASSERT_EQ(status, 0) << output;
    const std::vector<std::string> lines = outputLines(output);
    ASSERT_EQ(lines.size(), 3u) << output;
    manager_ = lines[1];
    ASSERT_EQ(lines[2].substr(0, 2), "0|") << output;
    ASSERT_EQ(lines[2].substr(18), "|AI1") << output;
    authInfo_ = lines[2].substr(2, 16);
  }

  std::string manager_;
  std::string authInfo_;
};

TEST_F(ObjectsHost, TheDirectoryPasswordStaysOutOfACommandScript) {
  // The queue manager's command script, by a session with the application's affinity.
  const auto [status, output] =
      psql(applicationLogon() +
           "SELECT STATUS, XML_BLOCK FROM ZEBCVTZL WHERE PRB_ACT = 3 AND USER_HNDL = "
           ":'USER_HNDL' AND RUN_TYPE = " +
           std::to_string(kScriptExport) + " AND START_HNDL = '" + manager_ + "';\n");
  ASSERT_EQ(status, 0) << output;
  // Commands are folded at 72 columns with a "-" before each break.
  std::string script = output;
  for (std::size_t at = script.find("-\n"); at != std::string::npos; at = script.find("-\n", at))
    script.erase(at, 2);
  EXPECT_NE(script.find("DEFINE AUTHINFO ('AI1') AUTHTYPE( CRLLDAP ) CONNAME('dir.one(389)') "
                        "LDAPUSER('cn=reader') \n"),
            std::string::npos)
      << output;
  EXPECT_EQ(script.find("LDAPPWD"), std::string::npos) << output;
  EXPECT_EQ(script.find(kSecret), std::string::npos) << output;
}

// The item's values as a client reads them: PROP_NAME|PROP_VAL rows of a data source.
std::string propertyRead(const std::string& item, int source) {
  return zebtest::propertyQuery("PROP_NAME, PROP_VAL", item, source);
}

TEST_F(ObjectsHost, AClientReadsTheDirectoryPasswordMaskedAndTheMaskWrittenBackChangesNothing) {
  constexpr int kPassword = kApplication + 2048;
  // Own values (1) and resolved ones (4) show the mask; the mask sent back, as a client
  // that writes every value it read does, leaves the password as it was.
  const auto [status, output] =
      psql(applicationLogon() + propertyRead(authInfo_, 1) + propertyRead(authInfo_, 4) +
           zebtest::tableshost::setItemAttribute(authInfo_, kPassword, "********"));
  ASSERT_EQ(status, 0) << output;
  const std::string masked = std::to_string(kPassword) + "|********";
  const std::size_t first = output.find(masked);
  ASSERT_NE(first, std::string::npos) << output;
  EXPECT_NE(output.find(masked, first + 1), std::string::npos) << output;
  EXPECT_EQ(output.find(kSecret), std::string::npos) << output;
  EXPECT_EQ(outputLines(output).back(), "0") << output;

  // The stored password is still the one imported.
  run_->signal(SIGTERM);
  ASSERT_EQ(run_->wait(), 0) << run_->errors();
  run_.reset();
  HostProcess exporter({"export", "AFTER.cdi"}, data_);
  ASSERT_EQ(exporter.wait(), 0) << exporter.errors();
  const std::string images = zebtest::exportImages(std::filesystem::path(data_) / "export" / "AFTER.cdi");
  EXPECT_NE(images.find("<2048;1;1;" + kSecret + ";>"), std::string::npos) << images;
}

}  // namespace vz_objects_host_test
