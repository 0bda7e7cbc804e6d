/*
 * Runs a command through the shell and collects its output until the pipe closes.
 */
#include "tests/support/run_command.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>

namespace zebtest {

std::pair<int, std::string> runCommand(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
    output.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  // A child ended by a signal gives -1 but keeps its output.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

}  // namespace zebtest
