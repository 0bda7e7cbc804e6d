#pragma once
// HostProcess: the built host program started as a child process, for the tests that
// run the real program. The including test target defines ZEB_HOST_PROGRAM as the
// program's path.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#ifndef ZEB_HOST_PROGRAM
#error "the test target defines ZEB_HOST_PROGRAM"
#endif

namespace zebtest {

// A started child with its standard output and error read through pipes, or its
// standard output on a pseudo-terminal; `environment` is added to the child's (after
// the interval of the background loop, which it may set too).
class HostProcess {
 public:
  enum class Output { kPipe, kTerminal };
  HostProcess(const std::vector<std::string>& args, const std::string& dataDir,
              const std::vector<std::pair<std::string, std::string>>& environment = {},
              Output output = Output::kPipe) {
    start(ZEB_HOST_PROGRAM, args, dataDir, "", environment, output);
  }
  // A script of a clone that ends by running the host program in its own place (exec), run
  // by bash in `directory` as a user runs it there: no data folder is named, so it takes
  // its default.
  struct Script {
    std::string path;
    std::string directory;
  };
  HostProcess(const Script& script, const std::vector<std::string>& args,
              const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    std::vector<std::string> all{script.path};
    all.insert(all.end(), args.begin(), args.end());
    start("/bin/bash", all, "", script.directory, environment, Output::kPipe);
  }
  ~HostProcess() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      wait();
    }
    if (out_ >= 0) close(out_);
    if (err_ >= 0) close(err_);
  }

 private:
  void start(const char* program, const std::vector<std::string>& args, const std::string& dataDir,
             const std::string& directory, const std::vector<std::pair<std::string, std::string>>& environment,
             Output output) {
    int out[2];
    int err[2];
    if (pipe(err) != 0) return;
    if (output == Output::kPipe) {
      if (pipe(out) != 0) return;
    } else {
      out[0] = posix_openpt(O_RDWR | O_NOCTTY);
      if (out[0] < 0 || grantpt(out[0]) != 0 || unlockpt(out[0]) != 0) return;
      out[1] = open(ptsname(out[0]), O_RDWR | O_NOCTTY);
      if (out[1] < 0) return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      dup2(err[1], 2);
      for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
      if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(127);
      if (!dataDir.empty()) {
        setenv("ZEB_DATA_DIR", dataDir.c_str(), 1);
      } else {
        // A user's shell: the folders are the host's defaults unless the test names them.
        for (const char* name : {"ZEB_DATA_DIR", "ZEB_IMPORT_DIR", "ZEB_PLUGIN_DIR"}) unsetenv(name);
      }
      // A run's background loop passes every second, so that tests see agents found and
      // updates run within a second instead of waiting half a minute for each pass.
      setenv("ZEB_BACKGROUND_INTERVAL", "1", 1);
      for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(program)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program, argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }

 public:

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
  // Reads standard output until `text` has appeared `count` times or the output ends.
  bool waitForOutput(const std::string& text, int count) { return readUntil(out_, output_, appearances(text, count)); }
  // Reads standard error until `text` has appeared `count` times or the errors end.
  bool waitForErrors(const std::string& text, int count = 1) { return readUntil(err_, errors_, appearances(text, count)); }
  // Reads standard error until `seen` holds for what was read or the errors end.
  bool waitForErrorsWhere(const std::function<bool(const std::string&)>& seen) {
    return readUntil(err_, errors_, seen);
  }
  int wait() {
    if (status_ < 0) {
      int status = 0;
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      status_ = exitStatus(status);
    }
    if (out_ >= 0) output_ += drain(out_);
    errors_ += drain(err_);
    return status_;
  }
  void signal(int sig) const { kill(pid_, sig); }
  // Stops the child and returns once all its threads have stopped; false when it ended
  // instead. kill returns before a busy machine has run the thread that takes SIGSTOP and
  // stops the others, and until then they still serve.
  bool stop() {
    kill(pid_, SIGSTOP);
    int status = 0;
    while (waitpid(pid_, &status, WUNTRACED) < 0) {
      if (errno != EINTR) return false;
    }
    if (WIFSTOPPED(status)) return true;
    status_ = exitStatus(status);
    return false;
  }
  pid_t pid() const { return pid_; }
  // Stops reading standard output: the child's next write meets a closed pipe.
  void closeOutput() {
    close(out_);
    out_ = -1;
  }
  const std::string& output() const { return output_; }
  const std::string& errors() const { return errors_; }

 private:
  static int exitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }
  static std::function<bool(const std::string&)> appearances(const std::string& text, int count) {
    return [text, count](const std::string& read) {
      int seen = 0;
      for (std::size_t at = read.find(text); at != std::string::npos; at = read.find(text, at + 1)) ++seen;
      return seen >= count;
    };
  }
  static bool readUntil(int fd, std::string& read, const std::function<bool(const std::string&)>& seen) {
    char buf[512];
    while (!seen(read)) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return false;
      read.append(buf, static_cast<std::size_t>(n));
    }
    return true;
  }
  // A terminal's reader gets EIO once the child closed it: that ends its output too.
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

// The items per object type that `zebhost check` printed.
inline std::map<int, long> checkedItemCounts(const std::string& output) {
  std::map<int, long> counts;
  const std::regex line("object type (\\d+): (\\d+) items");
  for (std::sregex_iterator it(output.begin(), output.end(), line), end; it != end; ++it) {
    counts[std::stoi((*it)[1])] = std::stol((*it)[2]);
  }
  return counts;
}

// Whether `texts` appear in `output`, each after the one before; false when one is
// missing or out of order.
inline bool inOrder(const std::string& output, const std::vector<std::string>& texts) {
  std::size_t from = 0;
  for (const std::string& text : texts) {
    const std::size_t at = output.find(text, from);
    if (at == std::string::npos) return false;
    from = at + text.size();
  }
  return true;
}

}  // namespace zebtest
