#include "host/data_directory_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/scoped_setting.h"

namespace data_directory_lock_test {

TEST(DataDirectoryLock, SecondHolderRefusedUntilFirstLets) {
  const std::string dir = zebtest::makeScratchDir("datalock") + "/data";
  std::string error;
  {
    zebhost::DataDirectoryLock first;
    ASSERT_TRUE(first.acquire(dir, &error)) << error;
    EXPECT_TRUE(std::filesystem::exists(dir + "/zebhost.lock"));

    zebhost::DataDirectoryLock second;
    EXPECT_FALSE(second.acquire(dir, &error));
    EXPECT_FALSE(second.held());
    EXPECT_NE(error.find("in use by another zebhost"), std::string::npos) << error;
  }
  zebhost::DataDirectoryLock again;
  EXPECT_TRUE(again.acquire(dir, &error)) << error;
}

// Another process is refused while the first holds the folder, and may have it once the
// holder has ended without letting go (the system frees the lock of a dead process).
TEST(DataDirectoryLock, OtherProcessRefusedAndFreedByExit) {
  const std::string dir = zebtest::makeScratchDir("datalock-fork");
  int ready[2];
  int finish[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(finish), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    zebhost::DataDirectoryLock lock;
    std::string why;
    char ok = lock.acquire(dir, &why) ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    char done = 0;
    (void)!read(finish[0], &done, 1);
    _exit(0);  // the lock is never let go explicitly
  }
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  std::string error;
  zebhost::DataDirectoryLock mine;
  EXPECT_FALSE(mine.acquire(dir, &error));
  EXPECT_NE(error.find(dir), std::string::npos) << error;
  char done = 'x';
  ASSERT_EQ(write(finish[1], &done, 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  EXPECT_TRUE(mine.acquire(dir, &error)) << error;
  for (int fd : {ready[0], ready[1], finish[0], finish[1]}) close(fd);
}

TEST(DataDirectoryLock, UnusableFolderNamed) {
  const std::string base = zebtest::makeScratchDir("datalock-bad");
  const std::string file = base + "/plain";
  { FILE* f = std::fopen(file.c_str(), "w"); ASSERT_NE(f, nullptr); std::fclose(f); }
  std::string error;
  zebhost::DataDirectoryLock underFile;
  EXPECT_FALSE(underFile.acquire(file + "/data", &error));
  EXPECT_NE(error.find("cannot create data directory"), std::string::npos) << error;

  // A folder nobody (root included) can create files in.
  zebhost::DataDirectoryLock lock;
  EXPECT_FALSE(lock.acquire("/proc", &error));
  EXPECT_NE(error.find("/proc"), std::string::npos) << error;

  if (geteuid() != 0) {  // root writes into any folder whatever its mode
    const std::string readOnly = base + "/readonly";
    std::filesystem::create_directory(readOnly);
    chmod(readOnly.c_str(), 0555);
    zebhost::DataDirectoryLock other;
    EXPECT_FALSE(other.acquire(readOnly, &error));
    EXPECT_NE(error.find("not writable"), std::string::npos) << error;
    chmod(readOnly.c_str(), 0755);
  }
}

}  // namespace data_directory_lock_test
