// The real host program with the queue-manager application installed: it finds the
// plug-in where the libraries are installed, with no plug-in folder set, and stays up.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "tests/support/host_process.h"
#include "tests/support/library_configuration.h"
#include "tests/support/scoped_setting.h"

#ifndef ZEB_QUILLET_LIBRARY
#error "the test target defines ZEB_QUILLET_LIBRARY"
#endif

namespace quillet_host_test {

TEST(QuilletHost, RunLoadsTheApplicationFromTheInstalledLibraries) {
  const std::string data = zebtest::makeScratchDir("quillet-run") + "/data";
  const std::string installed = std::filesystem::path(ZEB_QUILLET_LIBRARY).parent_path().string();
  ASSERT_TRUE(zebtest::installApplication(data, installed, "VZ", "03.70.00", "QUILLET"));

  zebtest::HostProcess run({"run"}, data);
  ASSERT_TRUE(run.waitForOutput("configuration running")) << run.output() << run.errors();
  EXPECT_NE(run.output().find("ZEBCM040I Sucessfully loaded application library QUILLET for VZ Address = "),
            std::string::npos)
      << run.output();
  EXPECT_EQ(run.output().find("ZEBCM063E"), std::string::npos) << run.output();
  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 0) << run.errors();
  EXPECT_NE(run.output().find("ZEBCM034I Quorvane shutdown complete"), std::string::npos) << run.output();
}

}  // namespace quillet_host_test
