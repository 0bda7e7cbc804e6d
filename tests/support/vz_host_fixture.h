#pragma once
// The fixture of the queue-manager host tests: a real `zebhost run` with the plug-in
// installed at its first start, the operator's import file of the test in its import
// folder and, when the test has one, its simulation file of agents and queue managers;
// and what those tests ask through psql: the children of an item by name, an item's
// values of one data source, an application function's rows. Each test keeps its own
// items, simulation and checks. Header only; for the test thread.

#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/frontend/tables_host_fixture.h"
#include "tests/support/first_start_files.h"
#include "tests/support/host_process.h"
#include "tests/support/scoped_setting.h"
#include "tests/support/vz_host_queries.h"

namespace zebtest {

class VZHostTest : public ::testing::Test {
 protected:
  // The queue-manager application's affinity: a session changes or acts on its items, and
  // brings their agents online, only with it.
  static inline const std::string kVZAffinity = "0000000000000200000000000000000000000000000";
  // The null handle: the parent of the items at the top.
  static inline const std::string kNullHandle = std::string(16, '0');

  // What one test's host starts from.
  struct HostStart {
    std::string label;            // of the scratch folder
    std::string port;             // the SQL front's
    std::string importName;       // the import file's name without ".cdi"
    std::string images;           // its text
    std::string simulation = {};  // the agents' simulation file; none when empty
    std::vector<std::pair<std::string, std::string>> environment = {};  // more of the host's
  };

  // Starts the host, waits until its configuration runs and checks that the import file
  // was taken. The scratch folder is made unless the test made it first (to name files
  // in it for the host's environment). Call under ASSERT_NO_FATAL_FAILURE.
  void startHost(const HostStart& start) {
    if (scratch_.empty()) scratch_ = makeScratchDir(start.label);
    data_ = scratch_ + "/data";
    port_ = start.port;
    ASSERT_NO_FATAL_FAILURE(placeFirstStartFiles(scratch_, data_));
    // The test's own items only: the example's queue managers are not the test's.
    std::filesystem::remove(data_ + "/import/VZEQJEXAMPLE.cdi");
    // Imported after the plug-in's own file, whose name sorts first.
    std::ofstream(data_ + "/import/" + start.importName + ".cdi", std::ios::binary) << start.images;
    std::vector<std::string> args{"run"};
    if (!start.simulation.empty()) {
      std::ofstream(scratch_ + "/agents.sim") << start.simulation;
      args.insert(args.end(), {"--agents", scratch_ + "/agents.sim"});
    }
    std::vector<std::pair<std::string, std::string>> environment{
        {"ZEB_FRONTEND_LIBRARY", ZEB_FRONT_END_LIBRARY},
        {"ZEB_SQL_DIR", scratch_},
        {"ZEB_SQL_PORT", port_}};
    environment.insert(environment.end(), start.environment.begin(), start.environment.end());
    run_ = std::make_unique<HostProcess>(args, data_, environment);
    ASSERT_TRUE(run_->waitForOutput("configuration running")) << run_->output() << run_->errors();
    ASSERT_NE(run_->output().find("ZEBCM042I Auto Import successful for file " + start.importName),
              std::string::npos)
        << run_->output();
  }
  void TearDown() override {
    if (run_ == nullptr) return;
    run_->signal(SIGTERM);
    EXPECT_EQ(run_->wait(), 0) << run_->errors();
  }

  std::pair<int, std::string> psql(const std::string& statements) {
    return runPsqlScript(scratch_, port_, statements, scripts_);
  }
  // The logon of a session with the application's affinity.
  std::string applicationLogon() const {
    return tableshost::logon(me_, " AND AFFINITY = '" + kVZAffinity + "'");
  }

  // The items of the type below the parent as the object list gives them: name and
  // handle, in its order. Rows that name no item (a status other than 0) are passed over,
  // and kept in `others` when given.
  std::vector<std::pair<std::string, std::string>> childRows(
      int type, int resourceType, const std::string& parent,
      std::vector<std::string>* others = nullptr) {
    const auto [status, output] =
        psql(tableshost::logon(me_) + objectListQuery(type, resourceType, "'" + parent + "'"));
    EXPECT_EQ(status, 0) << output;
    std::vector<std::pair<std::string, std::string>> found;
    const std::vector<std::string> lines = tableshost::outputLines(output);
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (lines[i].substr(0, 2) != "0|") {
        if (others != nullptr) others->push_back(lines[i]);
      } else if (lines[i].size() >= 19) {
        found.emplace_back(lines[i].substr(19), lines[i].substr(2, 16));
      }
    }
    return found;
  }
  // The handles of those items by name.
  std::map<std::string, std::string> children(int type, int resourceType, const std::string& parent,
                                              std::vector<std::string>* others = nullptr) {
    std::map<std::string, std::string> found;
    for (auto& [name, handle] : childRows(type, resourceType, parent, others)) found[name] = handle;
    return found;
  }

  // The item's values of the data source (1 its own, 2 the real object's) by attribute
  // key, read in a session logged on by `logonText`; the scan's output in `text` when given.
  std::map<int, std::string> valuesOf(const std::string& logonText, const std::string& item,
                                      int source, std::string* text = nullptr) {
    const auto [status, output] =
        psql(logonText + propertyQuery("STATUS, PROP_NAME, PROP_VAL, SUBST_TEXT", item, source));
    EXPECT_EQ(status, 0) << output;
    if (text != nullptr) *text = output;
    std::map<int, std::string> found;
    const std::vector<std::string> lines = tableshost::outputLines(output);
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::vector<std::string> columns = splitRow(lines[i], 3);
      if (columns[0] != "0" || columns[1].empty()) continue;
      found[std::stoi(columns[1])] = columns[2];
    }
    return found;
  }
  // The item's actual values, read with the application's affinity: the first read
  // brings the agent of its host online.
  std::map<int, std::string> actual(const std::string& item, std::string* text = nullptr) {
    return valuesOf(applicationLogon(), item, 2, text);
  }

  // One application function on the item, with the application's affinity: the `columns`
  // of each result row.
  std::vector<std::string> function(const std::string& item, const std::string& input,
                                    const std::string& columns = "STATUS, RESULT_RC, SUBST_TEXT") {
    const auto [status, output] =
        psql(applicationLogon() + "SELECT " + columns +
             " FROM ZEBCVTML WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND HANDLE = '" + item +
             "' AND IN_ATTR = '" + input + "';\n");
    EXPECT_EQ(status, 0) << output;
    std::vector<std::string> lines = tableshost::outputLines(output);
    if (!lines.empty()) lines.erase(lines.begin());
    return lines;
  }

  // Defines a new item of the resource type and object type below `from` named `name`,
  // in a session logged on (and locked) by `session`; its handle, or empty with what psql
  // printed in `text` when given.
  std::string defineNew(const std::string& session, int resourceType, int toType,
                        const std::string& from, const std::string& name,
                        std::string* text = nullptr) {
    const auto [status, output] = psql(
        session +
        "SELECT TO_HNDL FROM ZEBCVTAL WHERE PRB_ACT = 3 AND USER_HNDL = :'USER_HNDL' AND "
        "RES_TYPE = " +
        std::to_string(resourceType) +
        " AND SYSTEM.PARMA(\"ACTION\", 'DEFINE_NEW', 10) AND TO_TYPE = " + std::to_string(toType) +
        " AND FROM_HNDL = '" + from + "' AND SYSTEM.PARMA(\"NEWNAME\", '" + name + "', " +
        std::to_string(name.size()) + ") \\gset\n\\echo :TO_HNDL\n");
    EXPECT_EQ(status, 0) << output;
    if (text != nullptr) *text = output;
    const std::vector<std::string> lines = tableshost::outputLines(output);
    EXPECT_EQ(lines.size(), 3u) << output;
    return status == 0 && lines.size() == 3 ? lines[2] : std::string();
  }

  // The columns of one row psql printed, at least `count` of them.
  static std::vector<std::string> splitRow(const std::string& line, std::size_t count) {
    std::vector<std::string> columns;
    std::istringstream in(line);
    for (std::string column; std::getline(in, column, '|');) columns.push_back(column);
    if (columns.size() < count) columns.resize(count);
    return columns;
  }

  const std::string me_ = pgwire::userName();
  std::string scratch_;
  std::string data_;
  std::string port_;
  std::unique_ptr<HostProcess> run_;
  int scripts_ = 0;
};

}  // namespace zebtest
