/*
 * Starts a program as "nobody" in a forked child and gathers its output through one pipe.
 * runTestAsNobody first asks with `test -x` whether that user can run this program, copies it and
 * its libraries to a temporary folder if not, and then runs the one test through `env`. Each
 * command passes through asNobody and then runAndCollect.
 */
#include "tests/support/other_user.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace zebtest {

namespace {

namespace fs = std::filesystem;

// Runs argv and waits; its standard output and error come back together.
OtherUserRun runAndCollect(const std::vector<std::string>& args) {
  OtherUserRun run;
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeEnds[1], 1);
    ::dup2(pipeEnds[1], 2);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipeEnds[1]);
  // Reading to the end comes before waitpid: a child with more output than the pipe holds would
  // block, and a parent already waiting would never return. The end arrives once the write end is
  // closed everywhere, in the parent too.
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipeEnds[0], buf, sizeof buf)) > 0) run.output.append(buf, static_cast<std::size_t>(n));
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by signal 9 gives 128 + 9 = 137; a failed execvp gives 127.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::vector<std::string> asNobody(std::vector<std::string> command) {
  command.insert(command.begin(), {"runuser", "-u", "nobody", "--"});
  return command;
}

}  // namespace

bool runningAsRoot() { return ::geteuid() == 0; }

OtherUserRun runTestAsNobody(const std::string& testName,
                             const std::vector<std::pair<std::string, std::string>>& environment) {
  if (!runningAsRoot()) throw std::logic_error("only root runs a test as another user");
  // Resolved here, because in the child the link would name the child's own program.
  fs::path program = fs::read_symlink("/proc/self/exe");
  // The run is of the one test named, also when this program runs as one shard of several.
  std::vector<std::string> command{"env", "-u", "GTEST_TOTAL_SHARDS", "-u", "GTEST_SHARD_INDEX"};
  fs::path copy;
  // The copy goes however the run ends.
  struct RemoveCopy {
    fs::path& folder;
    ~RemoveCopy() {
      std::error_code ignored;
      if (!folder.empty()) fs::remove_all(folder, ignored);
    }
  } removeCopy{copy};
  if (runAndCollect(asNobody({"test", "-x", program.string()})).status != 0) {
    // The libraries sit beside the program's folder (bin/ and lib/ of the build).
    char folder[] = "/tmp/zebtest-nobody-XXXXXX";
    if (::mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp failed");
    copy = folder;
    // mkdtemp opens the folder to its owner alone; "nobody" could not enter it without these
    // modes.
    fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    for (const auto& entry : fs::directory_iterator(program.parent_path().parent_path() / "lib")) {
      if (entry.path().extension() == ".so") fs::copy_file(entry.path(), copy / entry.path().filename());
    }
    fs::copy_file(program, copy / program.filename());
    program = copy / program.filename();
    command.push_back("LD_LIBRARY_PATH=" + copy.string());
  }
  // `env` takes its options first, then NAME=value pairs, then the program, so the order of these
  // pushes matters.
  for (const auto& [name, value] : environment) command.push_back(name + "=" + value);
  command.push_back(program.string());
  command.push_back("--gtest_filter=" + testName);
  return runAndCollect(asNobody(command));
}

}  // namespace zebtest
