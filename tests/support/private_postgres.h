#pragma once
// A private PostgreSQL server for tests and benchmarks: a fresh cluster (initdb) in a
// temporary folder, started with pg_ctl on its own socket folder and no TCP port, and
// stopped and removed on destruction. The server refuses to run as root, so as root
// every server program runs as the user "postgres" (runuser), which owns the folder.
// Its connection text names the psqlODBC driver library itself, so nothing depends on
// a system-wide driver registration. Header-only: the benchmarks share it.
//
// The cluster uses the encoding SQL_ASCII, so every byte but NUL is kept as it is.

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "host/odbc_connection.h"

namespace zebtest {

class PrivatePostgres {
 public:
  static constexpr const char* kUser = "zeb";
  static constexpr const char* kDatabase = "postgres";
  static constexpr const char* kPort = "5432";

  PrivatePostgres() { start(); }
  ~PrivatePostgres() { stop(); }
  PrivatePostgres(const PrivatePostgres&) = delete;
  PrivatePostgres& operator=(const PrivatePostgres&) = delete;

  bool running() const { return running_; }
  // Why the server did not start; empty while it runs.
  const std::string& error() const { return error_; }
  const std::string& folder() const { return folder_; }

  // A full ODBC connection text for the server, optionally with a password field.
  std::string connectionText(const std::string& password = "") const {
    std::string text = "Driver=" + zebhost::odbcDriverPath("psqlodbca.so") + ";Servername=" + folder_ +
                       ";Port=" + kPort + ";Database=" + kDatabase + ";Uid=" + kUser;
    if (!password.empty()) text += ";Pwd=" + password;
    return text;
  }

 private:
  static std::string binDir() {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
      if (std::filesystem::exists(entry.path() / "bin" / "pg_ctl")) found.push_back(entry.path() / "bin");
    }
    if (found.empty()) return {};
    // The newest major version installed.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
      return std::atoi(a.parent_path().filename().c_str()) < std::atoi(b.parent_path().filename().c_str());
    });
    return found.back().string();
  }

  // Runs a program and waits; as root through runuser as "postgres". True on exit 0.
  bool runServerProgram(std::vector<std::string> argv) const {
    if (::geteuid() == 0) argv.insert(argv.begin(), {"runuser", "-u", "postgres", "--"});
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    // The child must not write the parent's buffered output a second time.
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
      // The server's user may not enter the caller's working folder.
      if (::chdir(folder_.c_str()) != 0) ::_exit(126);
      std::string log = folder_ + "/programs.log";
      if (FILE* out = std::freopen(log.c_str(), "a", stdout)) (void)out;
      ::dup2(::fileno(stdout), 2);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  void start() {
    const std::string bin = binDir();
    if (bin.empty()) {
      error_ = "no PostgreSQL server programs below /usr/lib/postgresql";
      return;
    }
    char pattern[] = "/tmp/zebpg.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
      error_ = "cannot make a temporary folder";
      return;
    }
    folder_ = pattern;
    if (::geteuid() == 0) {
      const passwd* user = ::getpwnam("postgres");
      if (user == nullptr || ::chown(folder_.c_str(), user->pw_uid, user->pw_gid) != 0) {
        error_ = "cannot hand " + folder_ + " to the user postgres";
        return;
      }
    }
    const std::string data = folder_ + "/data";
    if (!runServerProgram({bin + "/initdb", "-D", data, "-U", kUser, "-A", "trust", "-E", "SQL_ASCII", "--locale=C",
                           "--no-sync"})) {
      error_ = "initdb failed, see " + folder_ + "/programs.log";
      return;
    }
    const std::string options = "-c listen_addresses='' -k " + folder_ + " -p " + kPort + " -c fsync=off";
    if (!runServerProgram({bin + "/pg_ctl", "-D", data, "-l", folder_ + "/server.log", "-o", options, "-w", "start"})) {
      error_ = "pg_ctl start failed, see " + folder_ + "/server.log";
      return;
    }
    bin_ = bin;
    running_ = true;
  }

  void stop() {
    if (running_) runServerProgram({bin_ + "/pg_ctl", "-D", folder_ + "/data", "-m", "immediate", "-w", "stop"});
    running_ = false;
    if (!folder_.empty()) {
      std::error_code error;
      std::filesystem::remove_all(folder_, error);
    }
  }

  std::string folder_;
  std::string bin_;
  std::string error_;
  bool running_ = false;
};

}  // namespace zebtest
