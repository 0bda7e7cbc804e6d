// A backup's text as restore reads it: it is refused with a reason, or read into no more
// records than it has lines; nothing crashes or overruns.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "database/data_base_restore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A few dozen lines of 440 characters reach every check of the reader.
  if (size > 64 * 1024) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<CMDataBaseRestore::Record> records;
  std::string why;
  const bool read = CMDataBaseRestore::readBackup(text, records, &why);
  if (!read && why.empty()) std::abort();
  if (read && records.empty()) std::abort();
  // Every record stands for one whole line of the text: no more records than lines.
  if (read && records.size() > size / CMDatabaseBackupRecord::kLineLength + 1) std::abort();
  return 0;
}
