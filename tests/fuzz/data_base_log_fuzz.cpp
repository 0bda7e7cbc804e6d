// Database log files from outside: reading any text back for recovery must never crash,
// overrun or hand out a write of no item or of a kind nobody makes. And whatever the
// writer writes reads back exactly: a write whose attribute text holds any bytes (line
// feeds, carriage returns, escapes, trailing blanks), and a unit's audit rows.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "database/log_record.h"
#include "foundation/message_log.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

const std::filesystem::path& scratchFile() {
  static const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("zeb_log_fuzz." + std::to_string(::getpid()));
  return path;
}

void writeFile(std::string_view bytes) {
  std::ofstream out(scratchFile(), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Entry {
  CMReturnCode rc;
  CMWorkUnitId id;
  std::unique_ptr<CMDeferredUpdate> update;
  std::vector<CMLogData> auditRows;
};

// Every entry of the file up to its end.
std::vector<Entry> readAll() {
  static const CM_Log messages;
  CMDataBaseLogReader reader(messages);
  std::vector<Entry> entries;
  if (reader.open(scratchFile()).bad()) return entries;
  for (;;) {
    Entry entry;
    entry.rc = reader.getNextDeferredUpdate(entry.update, entry.auditRows, entry.id);
    if (entry.rc == CMReturnCode(cmrc::kEndOfLog)) break;
    entries.push_back(std::move(entry));
  }
  reader.close();
  return entries;
}

// Any text read back: an entry is a whole write of an item, whole audit rows, or a
// failure with nothing handed out.
void readArbitraryText(std::string_view bytes) {
  writeFile(bytes);
  for (const Entry& entry : readAll()) {
    if (entry.rc.bad()) {
      check(!entry.update && entry.auditRows.empty());
      continue;
    }
    check((entry.update != nullptr) != !entry.auditRows.empty());
    if (entry.update) {
      check(!entry.update->getRecord().getKey().getHandle().isNull());
      check(entry.update->getKind() >= CMDeferredUpdate::kUpdate && entry.update->getKind() <= CMDeferredUpdate::kDelete);
    }
  }
}

// The write the input stands for, logged and read back: the same write. Then the input
// as audit rows, the same rows.
void roundTrip(std::string_view bytes) {
  if (bytes.size() < 4) return;
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const CMWorkUnitId id(byte(0) % 3, byte(1) + 1);
  const auto kind = static_cast<CMDeferredUpdate::_Kind>(byte(2) % 3);
  const CMConfigHandle parent = CMConfigHandle::createPermanentHandle(3, byte(3) + 1);
  const CMConfigHandle handle = CMConfigHandle::createPermanentHandle(4, byte(3) + 300);
  // A value is a C string: it ends at its first NUL.
  const std::string attributes(bytes.substr(4).data(), ::strnlen(bytes.substr(4).data(), bytes.size() - 4));
  const CMDeferredUpdate write(kind, CMReturnedDataRecord(CMDataBaseKey(parent, handle),
                                                          CMRecordData(CMObjectType(4), CMConfigHandle(),
                                                                       CMResourceType(4103), attributes.c_str(), 0,
                                                                       "")));
  std::vector<CMLogData> rows((bytes.size() + sizeof(CMLogData) - 1) / sizeof(CMLogData));
  std::memcpy(rows.data(), bytes.data(), bytes.size());

  std::string lines;
  CMLogRecord(id, write).appendLines(lines);
  CMLogRecord(id, rows).appendLines(lines);
  // Lines of at most the marker, 251 characters and the line end.
  std::size_t start = 0;
  for (std::size_t end = lines.find('\n'); end != std::string::npos; end = lines.find('\n', start)) {
    check(end - start <= 1 + CMLogRecord::kChunkLength);
    start = end + 1;
  }
  check(start == lines.size());

  writeFile(lines);
  const std::vector<Entry> entries = readAll();
  check(entries.size() == 2);
  check(entries[0].rc.OK() && entries[0].id == id && entries[0].update);
  const CMReturnedDataRecord& back = entries[0].update->getRecord();
  check(entries[0].update->getKind() == kind);
  check(back.getKey().getHandle() == handle && back.getKey().getParentHandle() == parent);
  const char* text = back.getData().getAttributeString();
  check(attributes == (text != nullptr ? text : ""));
  check(entries[1].rc.OK() && entries[1].id == id && !entries[1].update);
  check(entries[1].auditRows.size() == rows.size());
  check(std::memcmp(entries[1].auditRows.data(), rows.data(), rows.size() * sizeof(CMLogData)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  readArbitraryText(bytes);
  roundTrip(bytes);
  return 0;
}
