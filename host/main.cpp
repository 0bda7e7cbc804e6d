// The host program: loads the front end and drives the configuration for clients.
// Until the front end exists it reads its settings and reports what it is.

#include <cstdio>
#include <cstring>
#include <string>

#include "host/host_info.h"
#include "host/settings.h"

namespace {

constexpr const char* kVersion = "03.70.01";

void usage(std::FILE* out) {
  std::fprintf(out,
               "usage: zebhost [--settings FILE] [--version] [--help]\n"
               "  --settings FILE  read KEY=VALUE settings over the process environment\n"
               "  --version        print the product version and exit\n");
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("zebhost %s\n", kVersion);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0) {
      usage(stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--settings") == 0 && i + 1 < argc) {
      std::string error;
      if (!zebhost::loadSettingsFile(argv[++i], &error)) {
        std::fprintf(stderr, "zebhost: %s\n", error.c_str());
        return 2;
      }
      continue;
    }
    usage(stderr);
    return 2;
  }
  std::printf("zebhost %s on %s\n", kVersion, zebhost::hostName().c_str());
  usage(stdout);
  return 0;
}
