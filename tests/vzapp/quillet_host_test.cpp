// The real host program on a new data folder, started as scripts/run.sh starts it: the
// first-start script places the import files, and the plug-in's own file installs the
// queue-manager application through the automatic import. The plug-in is found where the
// libraries are installed, with no plug-in folder set, and the manager stays up.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "objectmodel/object_type.h"
#include "tests/support/first_start_files.h"
#include "tests/support/host_process.h"
#include "tests/support/scoped_setting.h"

namespace quillet_host_test {

using zebtest::HostProcess;
using zebtest::inOrder;
using zebtest::placeFirstStartFiles;

const std::string kLoaded = "ZEBCM040I Sucessfully loaded application library QUILLET for VZ Address = ";

TEST(QuilletHost, ANewDataFolderGetsTheApplicationFromThePluginsImportFile) {
  const std::string dir = zebtest::makeScratchDir("quillet-run");
  const std::string data = dir + "/data";
  placeFirstStartFiles(dir, data);
  ASSERT_TRUE(std::filesystem::exists(data + "/import/VORQJ001.cdi"));

  {
    SCOPED_TRACE("first start");
    HostProcess run({"run"}, data);
    ASSERT_TRUE(run.waitForOutput("configuration running")) << run.output() << run.errors();
    EXPECT_TRUE(inOrder(run.output(), {"ZEBCM009I Configuration database successfully loaded",
                                       kLoaded,
                                       "ZEBCM042I Auto Import successful for file VORQJ001",
                                       "ZEBCM042I Auto Import successful for file VZEQJEXAMPLE",
                                       "configuration running as node"}))
        << run.output();
    EXPECT_EQ(run.output().find("ZEBCM003E"), std::string::npos) << run.output();
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(), 0) << run.errors();
    EXPECT_EQ(run.output().find("ZEBCM063E"), std::string::npos) << run.output();
    EXPECT_TRUE(inOrder(run.output(), {"stopping (signal 15)", "ZEBCM034I Quorvane shutdown complete"}))
        << run.output();
  }
  {
    SCOPED_TRACE("second start");
    HostProcess run({"run"}, data);
    ASSERT_TRUE(run.waitForOutput("configuration running")) << run.output() << run.errors();
    EXPECT_TRUE(inOrder(run.output(), {kLoaded, "ZEBCM009I Configuration database successfully loaded"}))
        << run.output();
    EXPECT_EQ(run.output().find("Auto Import successful"), std::string::npos) << run.output();
    run.signal(SIGTERM);
    EXPECT_EQ(run.wait(), 0) << run.errors();
    EXPECT_EQ(run.output().find("ZEBCM063E"), std::string::npos) << run.output();
  }
  // The framework's application and the plug-in's, and one record for each file: the
  // second start imported nothing again.
  HostProcess check({"check"}, data);
  ASSERT_EQ(check.wait(), 0) << check.errors();
  const std::map<int, long> counts = zebtest::checkedItemCounts(check.output());
  EXPECT_EQ(counts.at(CMObjectType::kInstalledApplication), 2) << check.output();
  EXPECT_EQ(counts.at(CMObjectType::kAutoImportedData), 2) << check.output();
}

}  // namespace quillet_host_test
