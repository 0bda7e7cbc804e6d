#pragma once
// The installation's data folder: keyed files, logs and audit files live there, so one
// installation never writes into whatever folder the server was started from.

#include <filesystem>

namespace zebhost {

// The folder named by the setting ZEB_DATA_DIR, "./data" when unset; created with its
// parents when missing. A folder that cannot be created is answered all the same: the
// caller's open then fails and is reported where the file is known.
std::filesystem::path dataDirectory();

}  // namespace zebhost
