// The users file of the SQL front from outside: it loads, or it is refused with a reason;
// every user it yields has a valid name and can be found by it; nothing crashes or
// overruns.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "host/sqlfront/user_verifiers.h"

namespace sqlfront = zebhost::sqlfront;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 64 * 1024) return 0;
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("zeb-users-fuzz-" + std::to_string(::getpid()));
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // A file others may read is refused whole: the input is read as the program keeps it.
  ::chmod(path.c_str(), 0600);
  const sqlfront::UserVerifierFile file(path);
  std::map<std::string, sqlfront::scram::Verifier> users;
  std::string error;
  if (!file.load(&users, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  for (const auto& [name, verifier] : users) {
    if (!sqlfront::UserVerifierFile::validName(name)) std::abort();
    std::string findError;
    if (!file.find(name, &findError).has_value()) std::abort();
  }
  return 0;
}
