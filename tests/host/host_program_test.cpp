// The real host program as a child process: its answers to bad commands and settings,
// and the lock on its data directory.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "database/data_base_backup.h"
#include "database/keyed_file.h"
#include "database/keyed_record_layout.h"
#include "objectmodel/config_handle.h"
#include "objectmodel/object_type.h"
#include "tests/support/export_file_text.h"
#include "tests/support/host_process.h"
#include "tests/support/library_configuration.h"
#include "tests/support/scoped_setting.h"

#ifndef ZEB_TEST_DIRECTORY_FRONT_END
#error "the test target defines ZEB_TEST_DIRECTORY_FRONT_END"
#endif

namespace host_program_test {

using zebtest::HostProcess;
using zebtest::installSampleApplication;

// A run stays up only with an application besides the framework's own: the test
// plug-in's, installed in the data directory and found in its folder.
const std::vector<std::pair<std::string, std::string>> kWithPlugins = {{"ZEB_PLUGIN_DIR", zebtest::samplePluginDir()}};

TEST(HostProgram, BadCommandLinesPrintUsageAndExitTwo) {
  const std::string data = zebtest::makeScratchDir("host-usage") + "/data";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"frob"}, {"export"}, {"run", "extra"}, {"run", "--settings"}, {"check", "--bogus"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    HostProcess host(args, data);
    EXPECT_EQ(host.wait(), 2);
    EXPECT_NE(host.errors().find("usage: zebhost COMMAND"), std::string::npos) << host.errors();
  }
  EXPECT_FALSE(std::filesystem::exists(data));
  HostProcess help({"--help"}, data);
  EXPECT_EQ(help.wait(), 0);
  EXPECT_NE(help.output().find("backup NAME"), std::string::npos);
}

TEST(HostProgram, RefusedSettingsFileStopsBeforeTheDataDirectory) {
  const std::string dir = zebtest::makeScratchDir("host-settings");
  const std::string data = dir + "/data";
  const std::string bad = dir + "/bad.env";
  std::ofstream(bad) << "ZEB_START=COLD\nno equals\n";
  HostProcess host({"run", "--settings", bad}, data);
  EXPECT_EQ(host.wait(), 1);
  EXPECT_NE(host.errors().find(bad + ":2: expected KEY=VALUE"), std::string::npos) << host.errors();
  EXPECT_FALSE(std::filesystem::exists(data));
}

// A simulation file that does not read stops `run --agents` with the file and the line at
// fault, before the data directory is made.
TEST(HostProgram, RefusedSimulationFileStopsBeforeTheDataDirectory) {
  const std::string dir = zebtest::makeScratchDir("host-agents");
  const std::string data = dir + "/data";
  const std::string bad = dir + "/bad.sim";
  std::ofstream(bad) << "node N1::CFG\nsystem S1 node=N2::CFG application=QJ\n";
  const struct {
    std::string file;
    std::string error;
  } cases[] = {
      {bad, "zebhost: simulation file " + bad + ": line 2: system S1 names unknown node N2::CFG\n"},
      {dir + "/none.sim", "zebhost: cannot read simulation file " + dir + "/none.sim: No such file or directory\n"},
      {dir, "zebhost: simulation file " + dir + " is not a plain file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    HostProcess host({"run", "--agents", c.file}, data);
    EXPECT_EQ(host.wait(), 1);
    EXPECT_EQ(host.errors(), c.error);
    EXPECT_FALSE(std::filesystem::exists(data));
  }
}

TEST(HostProgram, UnwritableDataDirectoryRefused) {
  HostProcess host({"check"}, "/proc/zebhost-data");
  EXPECT_EQ(host.wait(), 1);
  EXPECT_NE(host.errors().find("/proc/zebhost-data"), std::string::npos) << host.errors();
}

// Each stop signal (a terminal that goes away sends SIGHUP) ends `run` through the normal
// shutdown, with exit status 0.
TEST(HostProgram, EveryStopSignalShutsTheRunDownCleanly) {
  const std::string data = zebtest::makeScratchDir("host-signals") + "/data";
  ASSERT_TRUE(installSampleApplication(data));
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    HostProcess run({"run"}, data, kWithPlugins);
    ASSERT_TRUE(run.waitForOutput("configuration running")) << run.output() << run.errors();
    run.signal(sig);
    EXPECT_EQ(run.wait(), 0) << run.errors();
    EXPECT_NE(run.output().find("zebhost: stopping (signal " + std::to_string(sig) + ")"), std::string::npos)
        << run.output();
    EXPECT_NE(run.output().find("ZEBCM034I Quorvane shutdown complete"), std::string::npos) << run.output();
  }
}

// A stop signal that comes while the configuration is still being built (the front is up,
// the start has not finished) is not lost: the run stops as soon as it has started.
TEST(HostProgram, AStopSignalDuringStartUpStopsTheRunOnceStarted) {
  const std::string data = zebtest::makeScratchDir("host-early-stop") + "/data";
  ASSERT_TRUE(installSampleApplication(data));
  HostProcess run({"run"}, data, kWithPlugins);
  ASSERT_TRUE(run.waitForOutput("SQL clients connect through")) << run.output() << run.errors();
  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 0) << run.errors();
  EXPECT_NE(run.output().find("zebhost: stopping (signal " + std::to_string(SIGTERM) + ")"), std::string::npos)
      << run.output();
  EXPECT_NE(run.output().find("ZEBCM034I Quorvane shutdown complete"), std::string::npos) << run.output();
}

// A second host on the same data directory is refused while the first runs (a one-shot
// command goes to the running one instead); SIGTERM stops the first cleanly.
TEST(HostProgram, SecondHostOnTheDataDirectoryRefused) {
  const std::string data = zebtest::makeScratchDir("host-lock") + "/data";
  ASSERT_TRUE(installSampleApplication(data));
  HostProcess first({"run"}, data, kWithPlugins);
  ASSERT_TRUE(first.waitForOutput("configuration running")) << first.output() << first.errors();

  for (const char* command : {"run", "restore"}) {
    SCOPED_TRACE(command);
    HostProcess second(std::string(command) == "run" ? std::vector<std::string>{"run"}
                                                     : std::vector<std::string>{"restore", "b1"},
                       data);
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(second.errors().find("is in use by another zebhost"), std::string::npos) << second.errors();
  }

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0) << first.errors();
  EXPECT_NE(first.output().find("stopping"), std::string::npos) << first.output();

  HostProcess after({"check"}, data);
  EXPECT_EQ(after.wait(), 0) << after.errors();
  EXPECT_NE(after.output().find("product version"), std::string::npos) << after.output();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where `texts` appear in `output`, in order; npos for one that is missing.
std::vector<std::size_t> positionsOf(const std::string& output, const std::vector<std::string>& texts) {
  std::vector<std::size_t> at;
  for (const std::string& text : texts) at.push_back(output.find(text));
  return at;
}

// `run` with a front end that has a start entry starts the configuration through it on
// a thread of its own, once the SQL clients can connect; every stop signal goes through
// the stop entry, and the ordinary stop ends with exit status 0. The front end's
// directory serves its table meanwhile. The core's own start is not used.
TEST(HostProgram, RunStartsAndStopsTheConfigurationThroughTheStartEntry) {
  const std::string data = zebtest::makeScratchDir("host-start-entry") + "/data";
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    HostProcess run({"run"}, data, {{"ZEB_FRONTEND_LIBRARY", ZEB_TEST_DIRECTORY_FRONT_END}});
    ASSERT_TRUE(run.waitForOutput("configuration running as node DIRECTORY::CONFIG"))
        << run.output() << run.errors();
    if (sig == SIGTERM) {
      HostProcess sql({"sql", "-c", "SELECT NOTE FROM COUNTER WHERE SYSTEM.PARMA(\"ROWS\", '1', 1)"},
                      data);
      EXPECT_EQ(sql.wait(), 0) << sql.errors();
      EXPECT_EQ(sql.output(), "NOTE\nrow 0\n(1 row)\n");
    }
    run.signal(sig);
    EXPECT_EQ(run.wait(), 0) << run.output() << run.errors();
    const std::vector<std::size_t> at = positionsOf(
        run.output(), {"SQL clients connect through", "test front end: start entry called on a thread of its own",
                       "zebhost: stopping (signal " + std::to_string(sig) + ")",
                       "test front end: stop entry called with STOP", "test front end: start entry returns"});
    for (std::size_t i = 0; i < at.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_NE(at[i], std::string::npos) << run.output();
      if (i > 0) {
        EXPECT_LT(at[i - 1], at[i]) << run.output();
      }
    }
    EXPECT_EQ(run.output().find("ZEBCM062I"), std::string::npos) << run.output();
  }
}

// A configuration that stops by itself ends `run` without a signal and with exit status 1,
// its code said; one whose start entry refuses, too; a directory that cannot serve the
// catalogue stops `run` before it listens. The stop entry is never called.
TEST(HostProgram, RunThroughTheStartEntryFailsWhenTheConfigurationDoesNotStopOrdinarily) {
  struct Case {
    const char* label;
    std::pair<std::string, std::string> setting;
    const char* error;
  };
  const Case cases[] = {
      {"stopped by itself", {"ZEB_TEST_START", "selfstop"}, "zebhost: the configuration manager stopped with return code 6711"},
      {"start refused", {"ZEB_TEST_START", "refuse"}, "zebhost: the configuration did not run (its start entry answered 64)"},
      {"table without locator", {"ZEB_TEST_DIRECTORY", "no-locator"}, "registers the table \"COUNTER\" without its locator"},
  };
  const std::string data = zebtest::makeScratchDir("host-start-entry-fails") + "/data";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    HostProcess run({"run"}, data, {{"ZEB_FRONTEND_LIBRARY", ZEB_TEST_DIRECTORY_FRONT_END}, c.setting});
    EXPECT_EQ(run.wait(), 1) << run.output();
    EXPECT_NE(run.errors().find(c.error), std::string::npos) << run.errors();
    EXPECT_EQ(run.output().find("stop entry called"), std::string::npos) << run.output();
  }
}

// The numbered console messages show on standard output, start-up to shutdown, for a
// one-shot command and for `run`; the trace keeps them as well, in its own file, and its
// own lines never reach standard output.
TEST(HostProgram, ConsoleMessagesShowOnStandardOutputAndTheTraceStaysInItsFile) {
  const std::string dir = zebtest::makeScratchDir("host-console");
  const std::string data = dir + "/data";
  const std::string trace = dir + "/zebhost.trace";
  const std::vector<std::pair<std::string, std::string>> environment = {{"ZEB_TRACE_FILE", trace},
                                                                        {"ZEB_PLUGIN_DIR", zebtest::samplePluginDir()}};
  ASSERT_TRUE(installSampleApplication(data));

  HostProcess check({"check"}, data, environment);
  ASSERT_EQ(check.wait(), 0) << check.errors();
  const std::vector<std::size_t> at =
      positionsOf(check.output(), {"ZEBCM062I Quorvane Starting up.", "ZEBCM009I Configuration database successfully loaded",
                                   "product version 03.70.01", "ZEBCM033I Quorvane shutdown started",
                                   "ZEBCM034I Quorvane shutdown complete"});
  for (std::size_t i = 0; i < at.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(at[i], std::string::npos) << check.output();
    if (i > 0) {
      EXPECT_LT(at[i - 1], at[i]) << check.output();
    }
  }
  // Plain lines: no CR of the trace's line ends, no trace unit names.
  EXPECT_EQ(check.output().find('\r'), std::string::npos);
  EXPECT_EQ(check.output().find("ZEBCLOG"), std::string::npos);
  const std::string traced = readFile(trace);
  EXPECT_NE(traced.find("ZEBCLOG"), std::string::npos);
  EXPECT_NE(traced.find("ZEBCM034I Quorvane shutdown complete"), std::string::npos);

  HostProcess run({"run"}, data, environment);
  ASSERT_TRUE(run.waitForOutput("configuration running")) << run.output() << run.errors();
  EXPECT_NE(run.output().find("ZEBCM009I Configuration database successfully loaded"), std::string::npos);
  run.signal(SIGTERM);
  ASSERT_EQ(run.wait(), 0) << run.errors();
  const std::vector<std::size_t> stop =
      positionsOf(run.output(), {"stopping", "ZEBCM033I Quorvane shutdown started", "ZEBCM034I Quorvane shutdown complete"});
  for (std::size_t i = 0; i < stop.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_NE(stop[i], std::string::npos) << run.output();
    if (i > 0) {
      EXPECT_LT(stop[i - 1], stop[i]) << run.output();
    }
  }
}

// With the lock unit's dump class on, the shutdown dumps every thread after the
// background loop ended its session: the loop's thread names no session any more.
TEST(HostProgram, TheShutdownsThreadDumpsFollowTheEndOfTheBackgroundSession) {
  const std::string dir = zebtest::makeScratchDir("host-dump");
  const std::string data = dir + "/data";
  const std::string trace = dir + "/zebhost.trace";
  ASSERT_TRUE(installSampleApplication(data));
  HostProcess run({"run"}, data,
                  {{"ZEB_PLUGIN_DIR", zebtest::samplePluginDir()}, {"ZEB_TRACE_FILE", trace},
                   {"ZEB_TRACE_CLASSES", "ZEBCCMLK=0x10"}});
  ASSERT_TRUE(run.waitForOutput("configuration running")) << run.output() << run.errors();
  run.signal(SIGTERM);
  EXPECT_EQ(run.wait(), 0) << run.errors();
  EXPECT_NE(run.output().find("ZEBCM034I Quorvane shutdown complete"), std::string::npos) << run.output();
  const std::string traced = readFile(trace);
  const std::size_t started = traced.find("ZEBCM033I Quorvane shutdown started");
  const std::size_t complete = traced.find("ZEBCM034I Quorvane shutdown complete");
  ASSERT_NE(complete, std::string::npos);
  EXPECT_NE(traced.find("Background operation is", complete), std::string::npos);
  EXPECT_EQ(traced.find("Session handle associated with thread", started), std::string::npos);
}

// An export draws its progress line only when standard output is a terminal, and takes
// it away before the command's own report.
TEST(HostProgram, ExportShowsProgressOnlyOnATerminal) {
  const std::string dir = zebtest::makeScratchDir("host-progress");
  const std::string data = dir + "/data";
  // The one-shot commands work only on a data directory that exists.
  std::filesystem::create_directories(data);
  const std::string erase = "\r\033[K";

  HostProcess piped({"export", "FULL.cdi"}, data);
  ASSERT_EQ(piped.wait(), 0) << piped.errors();
  EXPECT_NE(piped.output().find("exported "), std::string::npos) << piped.output();
  EXPECT_EQ(piped.output().find(erase), std::string::npos) << piped.output();

  HostProcess terminal({"export", "FULL.cdi"}, data, {}, HostProcess::Output::kTerminal);
  ASSERT_TRUE(terminal.waitForOutput("records to ")) << terminal.output() << terminal.errors();
  ASSERT_EQ(terminal.wait(), 0) << terminal.errors();
  const std::string& output = terminal.output();
  const std::size_t full = output.find("export FULL.cdi: 100% (");
  ASSERT_NE(full, std::string::npos) << output;
  // The line is erased after 100% and before the report.
  const std::size_t erased = output.find(erase, full);
  ASSERT_NE(erased, std::string::npos) << output;
  EXPECT_LT(erased, output.find("exported "));
}

// A reader of the output that goes away does not stop the command half way: it ends
// as it would have, its stop included.
TEST(HostProgram, AClosedOutputDoesNotKillTheCommand) {
  const std::string dir = zebtest::makeScratchDir("host-closed");
  const std::string trace = dir + "/zebhost.trace";
  std::filesystem::create_directories(dir + "/data");
  HostProcess check({"check"}, dir + "/data", {{"ZEB_TRACE_FILE", trace}});
  check.closeOutput();
  EXPECT_EQ(check.wait(), 0) << check.errors();
  EXPECT_NE(readFile(trace).find("ZEBCM034I Quorvane shutdown complete"), std::string::npos);
}

// `backup NAME` writes one line for every stored record of the data file, each reading
// back into the record it came from; a name that would leave the backup folder is
// refused and writes nothing.
TEST(HostProgram, BackupWritesEveryStoredRecordAndRefusesAPath) {
  using Physical = std::array<unsigned char, CMDataFileRecord::kSize>;
  const std::string root = zebtest::makeScratchDir("host-backup");
  const std::string data = root + "/data";
  std::filesystem::create_directories(data);
  HostProcess backup({"backup", "nightly.bak"}, data);
  ASSERT_EQ(backup.wait(), 0) << backup.errors();
  const std::filesystem::path written = std::filesystem::path(data) / "backup" / "nightly.bak";
  EXPECT_NE(backup.output().find("backup written to " + written.string()), std::string::npos) << backup.output();

  std::ifstream in(written, std::ios::binary);
  const std::string lines((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(lines.size() % 441, 0u);
  std::vector<Physical> backedUp;
  for (std::size_t at = 0; at < lines.size(); at += 441) {
    EXPECT_EQ(lines[at + 440], '\n');
    Physical record{};
    CMDatabaseBackupRecord(lines.data() + at).buildDataBuffer(record.data());
    backedUp.push_back(record);
  }

  zebtest::ScopedSetting dataDir("ZEB_DATA_DIR", data);
  Trb9_Class file;
  file.setdbname("RZEBAPLD");
  file.setFileLayout({CMDataFileRecord::kKeySize, CMDataFileRecord::kSize, zebhost::KeyOrder::kDataKey}, 0);
  ASSERT_EQ(file.Open(), 1);
  const std::array<unsigned char, CMDataFileRecord::kKeySize> from{};
  zebhost::KeyedHandle cursor;
  ASSERT_EQ(file.OpenSecondaryCursor(&cursor, from.data(), static_cast<int>(from.size())), 0);
  std::vector<Physical> stored;
  Physical record{};
  int length = 0;
  int reason = 0;
  while (file.BrowseWithSecondaryCursor(cursor, record.data(), static_cast<int>(record.size()), &length) == 0) {
    if (!CMDataFileRecord(record.data()).isSentinel()) stored.push_back(record);
  }
  file.CloseSecondaryCursor(cursor, &reason);
  file.Close();
  // The first start stored the framework's application and the prototype roots.
  EXPECT_GT(stored.size(), 3u);
  EXPECT_TRUE(backedUp == stored);

  HostProcess refused({"backup", "../outside.bak"}, data);
  EXPECT_EQ(refused.wait(), 1);
  EXPECT_NE(refused.errors().find("backup ../outside.bak refused: give a bare file name"), std::string::npos)
      << refused.errors();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(data) / "outside.bak"));
  // The backup and its checksum file, nothing outside.
  std::vector<std::filesystem::path> inFolder(std::filesystem::directory_iterator(written.parent_path()), {});
  std::sort(inFolder.begin(), inFolder.end());
  EXPECT_EQ(inFolder, (std::vector<std::filesystem::path>{written, written.string() + ".crc"}));
}

// A name for `export` or `backup` that is not a bare file name is refused in words,
// naming the folder the file would go to, before the configuration starts.
TEST(HostProgram, ExportAndBackupNamesWithAFolderAreRefusedInWords) {
  const std::string data = zebtest::makeScratchDir("host-names") + "/data";
  std::filesystem::create_directories(data);
  for (const char* command : {"export", "backup"}) {
    const std::string folder = data + (std::string(command) == "export" ? "/export" : "/backup");
    for (const char* name : {"../outside", "/tmp/outside", "sub/inside", ".hidden", "a\\b"}) {
      SCOPED_TRACE(std::string(command) + " " + name);
      HostProcess refused({command, name}, data);
      EXPECT_EQ(refused.wait(), 1);
      EXPECT_NE(refused.errors().find(std::string(command) + " " + name +
                                      " refused: give a bare file name (no folder, no leading \".\"); "
                                      "the file is written to " + folder),
                std::string::npos)
          << refused.errors();
      EXPECT_EQ(refused.output().find("Starting up"), std::string::npos) << refused.output();
    }
  }
}

// `restore` takes bare names of the backup folder only, and a backup that is not there
// or is no plain file is refused in words; none leaves a store in the data directory.
TEST(HostProgram, RestoreRefusesAPathAndAMissingBackup) {
  const std::string data = zebtest::makeScratchDir("host-restore-names") + "/data";
  const std::string folder = data + "/backup";
  std::filesystem::create_directories(folder + "/folder.bak");
  const struct {
    const char* name;
    std::string refusal;
  } cases[] = {
      {"../outside.bak", "restore ../outside.bak refused: give a bare file name (no folder, no leading \".\"); "
                         "the file is read from " + folder},
      {"absent.bak", "restore absent.bak refused: the backup " + folder + "/absent.bak cannot be opened; "
                     "nothing was written"},
      {"folder.bak", "restore folder.bak refused: the backup " + folder + "/folder.bak is not a plain file; "
                     "nothing was written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostProcess refused({"restore", c.name}, data);
    EXPECT_EQ(refused.wait(), 1);
    EXPECT_NE(refused.errors().find(c.refusal), std::string::npos) << refused.errors();
  }
  std::vector<std::filesystem::path> left(std::filesystem::directory_iterator(data), {});
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::filesystem::path>{std::filesystem::path(data) / "backup",
                                                      std::filesystem::path(data) / "zebhost.lock"}));
}

// Export and backup write through a temporary name in their folder: a link planted at that
// name is never followed (the file it points to stays as it was), and a partial file left
// by a killed run is replaced.
TEST(HostProgram, ATemporaryNameIsNeverFollowedAsALink) {
  namespace fs = std::filesystem;
  const std::string root = zebtest::makeScratchDir("host-planted");
  const std::string data = root + "/data";
  const fs::path victim = fs::path(root) / "victim";
  std::ofstream(victim) << "precious";
  for (const char* command : {"export", "backup"}) {
    SCOPED_TRACE(command);
    const fs::path folder = fs::path(data) / command;
    fs::create_directories(folder);
    fs::create_symlink(victim, folder / ".planted.partial");
    std::ofstream(folder / ".left.partial") << "half a file";
    for (const char* name : {"planted", "left"}) {
      SCOPED_TRACE(name);
      HostProcess run({command, name}, data);
      ASSERT_EQ(run.wait(), 0) << run.errors();
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / name)));
      EXPECT_GT(fs::file_size(folder / name), 0u);
      EXPECT_FALSE(fs::exists(fs::symlink_status(folder / (std::string(".") + name + ".partial"))));
    }
    EXPECT_EQ(readFile(victim.string()), "precious");
  }
}

// An export of one data directory imported into another: the import says what it made;
// a file that is no export is refused with the reason and a failing exit status.
TEST(HostProgram, ImportTakesAnExportAndRefusesWhatIsNone) {
  const std::string dir = zebtest::makeScratchDir("host-import");
  std::filesystem::create_directories(dir + "/first");
  std::filesystem::create_directories(dir + "/second");
  HostProcess exporter({"export", "whole.cdi"}, dir + "/first");
  ASSERT_EQ(exporter.wait(), 0) << exporter.errors();
  const std::string file = dir + "/first/export/whole.cdi";
  ASSERT_TRUE(std::filesystem::exists(file));

  HostProcess importer({"import", file}, dir + "/second");
  EXPECT_EQ(importer.wait(), 0) << importer.errors();
  EXPECT_NE(importer.output().find("imported "), std::string::npos) << importer.output();
  EXPECT_NE(importer.output().find(" items from " + file), std::string::npos) << importer.output();

  const std::string bad = dir + "/notes.cdi";
  std::ofstream(bad) << "shopping list\n";
  HostProcess refused({"import", bad}, dir + "/second");
  EXPECT_EQ(refused.wait(), 1);
  EXPECT_NE(refused.errors().find("not an export file"), std::string::npos) << refused.errors();
  HostProcess missing({"import", dir + "/absent.cdi"}, dir + "/second");
  EXPECT_EQ(missing.wait(), 1);
  EXPECT_NE(missing.errors().find("cannot be opened"), std::string::npos) << missing.errors();

  // A record no item is made of (an application's managed cluster at the top) refuses
  // the file, named with its type and why.
  const std::string orphan = dir + "/orphan.cdi";
  std::ofstream(orphan) << "$EXPORT$\n" +
                               zebtest::imageLine(CMConfigHandle::createPermanentHandle(CMObjectType(7), 1),
                                                  CMConfigHandle(), 7, "<8;0;1;CLUSTER;>", 4113);
  HostProcess topless({"import", orphan}, dir + "/second");
  EXPECT_EQ(topless.wait(), 1);
  EXPECT_NE(topless.errors().find("return code 4332107: record 1 of the file (object type 7, resource type 4113) "
                                  "has no parent, and an item of its type cannot stand at the top of the "
                                  "configuration); nothing was imported"),
            std::string::npos)
      << topless.errors();
}

// Settings the program cannot honour, and names it does not read, are said on standard
// error and the command goes on with the default: a quiesce limit below what start-up
// itself takes, an internal trace the machine cannot hold, numbers that would wrap or are
// no numbers, a misspelt name (in the environment or the settings file), and a running
// limit that is no number, said by every command.
// The one-shot commands open the store `run` starts: the one ZEB_DBPREFX names.
TEST(HostProgram, EveryCommandOpensTheStoreThePrefixNames) {
  const std::string data = zebtest::makeScratchDir("host-prefix") + "/data";
  std::filesystem::create_directories(data);
  HostProcess check({"check"}, data, {{"ZEB_DBPREFX", "ZEBTEST"}});
  ASSERT_EQ(check.wait(), 0) << check.errors();
  std::vector<std::string> dataFiles;
  for (const auto& file : std::filesystem::directory_iterator(data)) {
    const std::string name = file.path().filename().string();
    if (name == "ZEBTESTD" || name == "RZEBAPLD") dataFiles.push_back(name);
  }
  EXPECT_EQ(dataFiles, std::vector<std::string>{"ZEBTESTD"});
}

TEST(HostProgram, SettingsThatCannotBeHonouredAreSaidAndTheDefaultUsed) {
  const std::string dir = zebtest::makeScratchDir("host-settings-said");
  const std::string data = dir + "/data";
  ASSERT_TRUE(installSampleApplication(data));
  const std::string settingsFile = dir + "/typo.env";
  std::ofstream(settingsFile) << "ZEB_DAT_DIR=" << dir << "/elsewhere\n";
  using Environment = std::vector<std::pair<std::string, std::string>>;
  struct Row {
    const char* name;
    std::vector<std::string> args;
    Environment environment;
    std::vector<std::string> said;  // each said once; none: nothing may be said
    int status;
  };
  const std::string threads = "zebhost: setting ZEB_MAX_TM_THREADS=abc not understood; using 20\n";
  const std::string typo =
      "zebhost: setting ZEB_DAT_DIR is not one the system reads; it has no effect (did you mean ZEB_DATA_DIR?)\n";
  const Row rows[] = {
      {"quiesce value below start-up", {"check"}, {{"ZEB_HEAP_QUIESCE_VALUE", "1"}, {"ZEB_MAX_TM_THREADS", "abc"}},
       {"zebhost: setting ZEB_HEAP_QUIESCE_VALUE=1 not understood; using 0 (no limit: start-up alone uses ", threads},
       0},
      {"values that can be honoured", {"check"},
       {{"ZEB_HEAP_QUIESCE_VALUE", "4000000"}, {"ZEB_INTERNAL_TRACE", "YES"}, {"ZEB_INTERNAL_TRACE_SIZE", "64"}},
       {},
       0},
      {"trace size beyond memory, numbers beyond an int",
       {"check"},
       {{"ZEB_HEAP_QUIESCE_VALUE", "2"},
        {"ZEB_INTERNAL_TRACE", "YES"},
        {"ZEB_INTERNAL_TRACE_SIZE", "999999999"},
        {"ZEB_NAME_CACHE_SIZE", "99999999999"},
        {"ZEB_MAX_ERROR", "4294967316"}},
       {"zebhost: setting ZEB_HEAP_QUIESCE_VALUE=2 not understood; using 0 (no limit: start-up alone uses ",
        "zebhost: setting ZEB_INTERNAL_TRACE_SIZE=999999999 not understood; using 500 (the internal traces of ",
        "zebhost: setting ZEB_NAME_CACHE_SIZE=99999999999 not understood; using 500\n",
        "zebhost: setting ZEB_MAX_ERROR=4294967316 not understood; using 20\n"},
       0},
      {"names not read, numbers that are none",
       {"check"},
       {{"ZEB_DAT_DIR", dir + "/elsewhere"},
        {"ZEB_FROBNICATE", "1"},
        {"ZEB_NAME_PURGE_DAYS", "ten"},
        {"ZEB_MAX_ERROR", "many"}},
       {typo, "zebhost: setting ZEB_FROBNICATE is not one the system reads; it has no effect\n",
        "zebhost: setting ZEB_NAME_PURGE_DAYS=ten not understood; using 10\n",
        "zebhost: setting ZEB_MAX_ERROR=many not understood; using 20\n"},
       0},
      {"store name too long", {"check"}, {{"ZEB_DBPREFX", "ZEBTESTS"}},
       {"zebhost: setting ZEB_DBPREFX=ZEBTESTS not understood; using RZEBAPL (a name of at most 7 characters)\n"},
       0},
      {"misspelt name in the settings file", {"check", "--settings", settingsFile}, {}, {typo}, 0},
      {"running limit, export", {"export", "said.cdi"}, {{"ZEB_MAX_TM_THREADS", "abc"}}, {threads}, 0},
      {"running limit, import", {"import", dir + "/absent.cdi"}, {{"ZEB_MAX_TM_THREADS", "abc"}}, {threads}, 1},
      {"running limit, backup", {"backup", "said.bak"}, {{"ZEB_MAX_TM_THREADS", "abc"}}, {threads}, 0},
      {"running limit, run", {"run"}, {{"ZEB_MAX_TM_THREADS", "abc"}}, {threads}, 0},
      {"running limit, restore refused", {"restore", "absent.bak"}, {{"ZEB_MAX_TM_THREADS", "abc"}}, {threads}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Environment environment = row.environment;
    environment.insert(environment.end(), kWithPlugins.begin(), kWithPlugins.end());
    HostProcess host(row.args, data, environment);
    if (row.args.front() == "run") {
      ASSERT_TRUE(host.waitForOutput("configuration running")) << host.output() << host.errors();
      host.signal(SIGTERM);
    }
    EXPECT_EQ(host.wait(), row.status) << host.errors();
    if (row.said.empty()) {
      EXPECT_EQ(host.errors().find("zebhost: setting"), std::string::npos) << host.errors();
    }
    for (const std::string& said : row.said) {
      EXPECT_NE(host.errors().find(said), std::string::npos) << said << "\n" << host.errors();
      EXPECT_EQ(host.errors().find(said), host.errors().rfind(said)) << "said once: " << host.errors();
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/elsewhere"));
}

}  // namespace host_program_test
