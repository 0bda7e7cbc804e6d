// A damaged audit file: the input is the whole file. Reading it back by range and by
// handle must neither read outside a row nor loop, and can never give more records than
// the file has whole rows.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "database/audit_log.h"
#include "host/settings.h"

namespace {

std::filesystem::path dataDir() {
  static const std::filesystem::path dir = [] {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("audit_row_fuzz." + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(path);
    zebhost::setSetting("ZEB_DATA_DIR", path.string());
    setenv("TZ", "UTC0", 1);
    tzset();
    return path;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path dir = dataDir();
  std::ofstream(dir / "ZEBAUDIT", std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  const CMAuditLog log;
  CMAuditLog::Records records;
  log.getRecordsMatching(CMAttributeSet(), nullptr, nullptr, records);
  if (records.size() > size / CMLogData::kRowLength) std::abort();

  CMTime start(CMTime::Seconds{0});
  start.convertFromVTTime("1050314090500000");
  const CMTime end = start + 3600;
  CMAuditLog::Records ranged;
  log.getRecordsMatching(CMAttributeSet(), &start, &end, ranged);
  if (ranged.size() > records.size()) std::abort();

  std::unique_ptr<CMAuditLogRecord> found;
  const CMConfigHandle handle = records.empty() ? CMConfigHandle() : records.front()->getHandle();
  log.getRecordMatching(handle, records.empty() ? start : records.front()->getTime(), found);
  return 0;
}
