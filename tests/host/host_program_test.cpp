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

#include "database/data_base_backup.h"
#include "database/keyed_file.h"
#include "database/keyed_record_layout.h"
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

// `backup NAME` writes one line for every stored record of the data file, each reading
// back into the record it came from; a name that would leave the backup folder is
// refused and writes nothing.
TEST(HostProgram, BackupWritesEveryStoredRecordAndRefusesAPath) {
  using Physical = std::array<unsigned char, CMDataFileRecord::kSize>;
  const std::string root = zebtest::makeScratchDir("host-backup");
  const std::string data = root + "/data";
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
  EXPECT_NE(refused.errors().find("backup ../outside.bak failed"), std::string::npos) << refused.errors();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(data) / "outside.bak"));
  EXPECT_EQ(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(written.parent_path()), {}),
            std::vector<std::filesystem::path>{written});
}

}  // namespace
