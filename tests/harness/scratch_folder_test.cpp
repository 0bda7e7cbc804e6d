/*
 * Checks that a folder from makeScratchDir vanishes when the process that made it exits, and that
 * a forked child's exit leaves the parent's folder alone. A child is forked, makes its own folder,
 * sends the path through a pipe and exits.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/scoped_setting.h"

namespace scratch_folder_test {

// Runs `body` in a forked child that then exits normally (static destructors run) and
// returns what the child wrote to the pipe.
template <typename Body>
std::string inChildThatExits(Body body) {
  int ends[2];
  if (pipe(ends) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(ends[0]);
    const std::string said = body();
    if (write(ends[1], said.data(), said.size()) != static_cast<ssize_t>(said.size())) std::exit(2);
    close(ends[1]);
    std::exit(0);
  }
  // The parent must close its own write end, or read would never report end of file and the loop
  // below would wait forever.
  close(ends[1]);
  std::string heard;
  char buffer[512];
  for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) heard.append(buffer, got);
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return heard;
}

TEST(ScratchFolder, GoesWithTheProcessThatMadeItButNotWithAForkedChild) {
  const std::string ours = zebtest::makeScratchDir("scratch-parent");
  ASSERT_TRUE(std::filesystem::is_directory(ours));

  const std::string theirs = inChildThatExits([] { return zebtest::makeScratchDir("scratch-child"); });
  ASSERT_FALSE(theirs.empty());
  // waitpid has returned by now, so the child's cleanup is already done.
  EXPECT_FALSE(std::filesystem::exists(theirs)) << "the child's folder outlived the child";
  EXPECT_TRUE(std::filesystem::is_directory(ours)) << "a child's exit removed its parent's folder";
}

}  // namespace scratch_folder_test
