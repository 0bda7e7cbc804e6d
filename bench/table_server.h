#pragma once
// `zebhost run` with the real front end over a stored group, system and queue of the
// sample application, listening on a socket folder of its own, for the benchmarks that
// reach the client tables through libpq. The including target defines ZEB_HOST_PROGRAM
// and ZEB_FRONT_END_LIBRARY. `run` is null (and `error` says why) when the host did not
// come up; the host is stopped and its folder removed when the object goes.

#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/host_process.h"
#include "tests/support/library_configuration.h"
#include "tests/support/sample_path.h"
#include "tests/support/scoped_setting.h"

struct TableServer {
  std::string scratch;
  std::string sockets = scratch + "/sockets";
  std::string port;
  std::unique_ptr<zebtest::HostProcess> run;
  zebtest::SamplePath path;
  std::string error = "the sample application was not installed";

  TableServer(const char* label, std::string portNumber)
      : scratch(zebtest::makeScratchDir(label)), port(std::move(portNumber)) {
    std::filesystem::create_directories(sockets);
    const std::string data = scratch + "/data";
    if (!zebtest::installSampleApplication(data)) return;
    path = zebtest::storeSamplePath(scratch, data);
    error = path.error;
    if (path.queue.empty()) return;
    run = std::make_unique<zebtest::HostProcess>(std::vector<std::string>{"run"}, data,
                                                 std::vector<std::pair<std::string, std::string>>{
                                                     {"ZEB_PLUGIN_DIR", zebtest::samplePluginDir()},
                                                     {"ZEB_FRONTEND_LIBRARY", ZEB_FRONT_END_LIBRARY},
                                                     {"ZEB_SQL_DIR", sockets},
                                                     {"ZEB_SQL_PORT", port}});
    if (!run->waitForOutput("configuration running")) {
      error = run->output() + run->errors();
      run.reset();
    }
  }
  ~TableServer() {
    if (run != nullptr) {
      run->signal(SIGTERM);
      run->wait();
    }
    std::filesystem::remove_all(scratch);
  }
  TableServer(const TableServer&) = delete;
  TableServer& operator=(const TableServer&) = delete;

  // libpq's connection text for the server.
  std::string connectionText() const { return "host=" + sockets + " port=" + port + " dbname=zeb"; }
};
