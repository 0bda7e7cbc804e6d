/*
 * Resolves and creates the data folder anew on each call; no path is cached here.
 */
#include "host/data_directory.h"

#include <system_error>

#include "host/settings.h"

namespace zebhost {

std::filesystem::path dataDirectory() {
  std::filesystem::path dir(getSetting("ZEB_DATA_DIR", "./data"));
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  return dir;
}

}  // namespace zebhost
