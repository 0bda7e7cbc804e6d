// The real host program as a child process: its answers to bad commands and settings,
// and the lock on its data directory.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/scoped_setting.h"

namespace {

// A started child with its standard output and error read through pipes.
class HostProcess {
 public:
  HostProcess(const std::vector<std::string>& args, const std::string& dataDir) {
    int out[2];
    int err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
      setenv("ZEB_DATA_DIR", dataDir.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(ZEB_HOST_PROGRAM)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(ZEB_HOST_PROGRAM, argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~HostProcess() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      wait();
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }

  // Reads standard output until `text` appears or the output ends.
  bool waitForOutput(const std::string& text) {
    char buf[512];
    while (output_.find(text) == std::string::npos) {
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      output_.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    output_ += drain(out_);
    errors_ += drain(err_);
    return status_;
  }
  void signal(int sig) const { kill(pid_, sig); }
  const std::string& output() const { return output_; }
  const std::string& errors() const { return errors_; }

 private:
  static std::string drain(int fd) {
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    return text;
  }
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  int status_ = -1;
  std::string output_;
  std::string errors_;
};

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

TEST(HostProgram, UnwritableDataDirectoryRefused) {
  HostProcess host({"check"}, "/proc/zebhost-data");
  EXPECT_EQ(host.wait(), 1);
  EXPECT_NE(host.errors().find("/proc/zebhost-data"), std::string::npos) << host.errors();
}

// A second host on the same data directory is refused while the first runs; SIGTERM
// stops the first cleanly.
TEST(HostProgram, SecondHostOnTheDataDirectoryRefused) {
  const std::string data = zebtest::makeScratchDir("host-lock") + "/data";
  HostProcess first({"run"}, data);
  ASSERT_TRUE(first.waitForOutput("configuration started")) << first.output();

  HostProcess second({"check"}, data);
  EXPECT_EQ(second.wait(), 1);
  EXPECT_NE(second.errors().find("is in use by another zebhost"), std::string::npos) << second.errors();

  first.signal(SIGTERM);
  EXPECT_EQ(first.wait(), 0) << first.errors();
  EXPECT_NE(first.output().find("stopping"), std::string::npos) << first.output();

  HostProcess after({"check"}, data);
  EXPECT_EQ(after.wait(), 0) << after.errors();
  EXPECT_NE(after.output().find("product version"), std::string::npos) << after.output();
}

// An export of one data directory imported into another: the import says what it made;
// a file that is no export is refused with the reason and a failing exit status.
TEST(HostProgram, ImportTakesAnExportAndRefusesWhatIsNone) {
  const std::string dir = zebtest::makeScratchDir("host-import");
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
}

}  // namespace
