#pragma once
// A private PostgreSQL server for tests and benchmarks: a fresh cluster (initdb) in a
// temporary folder, started with pg_ctl on its own socket folder and no TCP port, and
// stopped and removed on destruction. The server refuses to run as root, so as root
// every server program runs as the user "postgres" (runuser), which owns the folder.
// Its connection text names the psqlODBC driver library itself, so nothing depends on
// a system-wide driver registration. Header-only: the benchmarks share it.
//
// The cluster uses the encoding SQL_ASCII, so every byte but NUL is kept as it is.
//
// Given a certificate, key and password, the server also listens on 127.0.0.1 (a free
// port, which then names the socket too) with TLS only and SCRAM-SHA-256 logons of kUser.

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host/odbc_connection.h"

namespace zebtest {

class PrivatePostgres {
 public:
  static constexpr const char* kUser = "zeb";
  static constexpr const char* kDatabase = "postgres";
  static constexpr const char* kPort = "5432";

  struct Tls {
    std::string certificate;
    std::string key;
    std::string password;  // of kUser, for the logons over TCP
  };

  explicit PrivatePostgres(std::optional<Tls> tls = std::nullopt) : tls_(std::move(tls)) { start(); }
  ~PrivatePostgres() { stop(); }
  PrivatePostgres(const PrivatePostgres&) = delete;
  PrivatePostgres& operator=(const PrivatePostgres&) = delete;

  bool running() const { return running_; }
  // Why the server did not start; empty while it runs.
  const std::string& error() const { return error_; }
  const std::string& folder() const { return folder_; }
  // The port of the socket (and of TCP with TLS).
  const std::string& port() const { return port_; }

  // A full ODBC connection text for the server, optionally with a password field.
  std::string connectionText(const std::string& password = "") const {
    std::string text = "Driver=" + zebhost::odbcDriverPath("psqlodbca.so") + ";Servername=" + folder_ +
                       ";Port=" + port_ + ";Database=" + kDatabase + ";Uid=" + kUser;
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
    std::string options = "-c listen_addresses='' -k " + folder_ + " -p " + port_ + " -c fsync=off";
    if (tls_) {
      if (!prepareTls(data)) return;
      options = "-c listen_addresses=127.0.0.1 -k " + folder_ + " -p " + port_ +
                " -c fsync=off -c ssl=on -c ssl_cert_file=" + folder_ + "/server.crt -c ssl_key_file=" + folder_ +
                "/server.key -c password_encryption=scram-sha-256";
    }
    if (!runServerProgram({bin + "/pg_ctl", "-D", data, "-l", folder_ + "/server.log", "-o", options, "-w", "start"})) {
      error_ = "pg_ctl start failed, see " + folder_ + "/server.log";
      return;
    }
    bin_ = bin;
    running_ = true;
    if (tls_ && !runServerProgram({bin + "/psql", "-X", "-q", "-h", folder_, "-p", port_, "-U", kUser, "-d", kDatabase,
                                   "-c", "ALTER USER " + std::string(kUser) + " PASSWORD '" + tls_->password + "'"})) {
      error_ = "cannot set the password, see " + folder_ + "/programs.log";
    }
  }

  // The certificate and key where the server's user reads them, TCP taken only with TLS
  // and SCRAM, and a free port.
  bool prepareTls(const std::string& data) {
    std::error_code copied;
    std::filesystem::copy_file(tls_->certificate, folder_ + "/server.crt", copied);
    if (!copied) std::filesystem::copy_file(tls_->key, folder_ + "/server.key", copied);
    ::chmod((folder_ + "/server.key").c_str(), 0600);
    if (::geteuid() == 0) {
      const passwd* user = ::getpwnam("postgres");
      for (const char* name : {"/server.crt", "/server.key"}) {
        if (user == nullptr || ::chown((folder_ + name).c_str(), user->pw_uid, user->pw_gid) != 0) copied.assign(1, std::generic_category());
      }
    }
    std::ofstream(data + "/pg_hba.conf") << "local all all trust\nhostssl all all 127.0.0.1/32 scram-sha-256\n";
    // A port the system has just handed out is free unless someone takes it meanwhile.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      port_ = std::to_string(ntohs(address.sin_port));
    ::close(probe);
    if (copied || port_ == kPort) {
      error_ = "cannot prepare TLS in " + folder_;
      return false;
    }
    return true;
  }

  void stop() {
    if (running_) runServerProgram({bin_ + "/pg_ctl", "-D", folder_ + "/data", "-m", "immediate", "-w", "stop"});
    running_ = false;
    if (!folder_.empty()) {
      std::error_code error;
      std::filesystem::remove_all(folder_, error);
    }
  }

  std::optional<Tls> tls_;
  std::string port_ = kPort;
  std::string folder_;
  std::string bin_;
  std::string error_;
  bool running_ = false;
};

}  // namespace zebtest
