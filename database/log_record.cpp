#include "database/log_record.h"

#include "foundation/message_log.h"

namespace {

constexpr char kSeparator = '?';
constexpr char kContinued = 'C';
constexpr char kLast = ' ';
constexpr int kOpenFailureMessage = 64;

}  // namespace

CMLogRecord::CMLogRecord(const CMWorkUnitId& id, const CMDeferredUpdate& update)
    : CMExternalizedData(update.getRecord()) {
  std::string text = id.getString();
  text += kSeparator;
  text += std::to_string(static_cast<int>(update.getKind()));
  text += kSeparator;
  text += *this;
  CMCollectableString::operator=(text);
}

CMWorkUnitId CMLogRecord::getWorkUnitId() {
  if (!isParsed()) parse();
  return id_;
}

int CMLogRecord::getUpdateType() {
  if (!isParsed()) parse();
  return updateType_;
}

CMReturnCode CMLogRecord::parse() {
  const std::string whole(c_str());
  const std::size_t first = whole.find(kSeparator);
  const std::size_t second = first == std::string::npos ? first : whole.find(kSeparator, first + 1);
  if (second == std::string::npos) return CMReturnCode(kNotLogRecord);
  id_ = whole.substr(0, first);
  updateType_ = 0;
  try {
    updateType_ = std::stoi(whole.substr(first + 1, second - first - 1));
  } catch (const std::logic_error&) {
    // A field without digits (or out of range) reads as 0, as the C library reads it.
  }
  // The base parses the update's record; the object keeps its whole text.
  CMCollectableString::operator=(whole.substr(second + 1));
  const CMReturnCode rc = CMExternalizedData::parse();
  CMCollectableString::operator=(whole);
  return rc;
}

void CMLogRecord::appendLines(std::string& out) const {
  const std::string_view text(*this);
  for (std::size_t at = 0; at < text.size(); at += kChunkLength) {
    const std::string_view chunk = text.substr(at, kChunkLength);
    out += at + chunk.size() < text.size() ? kContinued : kLast;
    out += chunk;
    out += '\n';
  }
}

CMReturnCode CMDataBaseLogReader::open(const std::filesystem::path& path) {
  if (file_.openForRead(path)) return CMReturnCode();
  messages_.LogError(kOpenFailureMessage, 0);
  return CMReturnCode(kOpenFailedCode);
}

unsigned CMDataBaseLogReader::getNextLogicalRecord(char* buffer, int size) {
  buffer[0] = '\0';
  if (!file_.readLine(buffer, size)) return kEndOfLog;
  std::size_t length = std::char_traits<char>::length(buffer);
  // Every line is written whole with its "\n": one without it was cut off.
  torn_ = length == 0 || buffer[length - 1] != '\n';
  if (length > 0 && buffer[length - 1] == '\n') {
    buffer[--length] = '\0';
    if (length > 0 && buffer[length - 1] == '\r') buffer[--length] = '\0';
  }
  return 0;
}

CMReturnCode CMDataBaseLogReader::getNextLogImage(CMLogRecord& record) {
  std::string text;
  char line[kLineBuffer];
  do {
    if (const unsigned rc = getNextLogicalRecord(line, sizeof line); rc != 0) {
      if (text.empty()) return CMReturnCode(rc);
      // A record whose continued lines run into the end of the file was cut off: it is
      // handed on torn, so that its unit is known and the record never applied.
      torn_ = true;
      break;
    }
    if (line[0] != '\0') text += line + 1;
  } while (line[0] == kContinued);
  const std::size_t kept = text.find_last_not_of(' ');
  text.erase(kept == std::string::npos ? 0 : kept + 1);
  if (text.empty()) return CMReturnCode(kEndOfLog);
  record = CMLogRecord(text.c_str());
  return CMReturnCode();
}

CMReturnCode CMDataBaseLogReader::getNextDeferredUpdate(std::unique_ptr<CMDeferredUpdate>& update, CMWorkUnitId& id) {
  update.reset();
  CMLogRecord record;
  if (const CMReturnCode rc = getNextLogImage(record); rc.bad()) return rc;
  const CMReturnCode parsed = record.parseRecord();
  id = record.getWorkUnitId();
  if (parsed.bad()) return parsed;
  // A record cut off (at the end of a file that was truncated, or by a crash while it
  // was written) may still parse: it is damaged all the same, never applied short.
  if (torn_) return CMReturnCode(CMLogRecord::kNotLogRecord);
  const int type = record.getUpdateType();
  // A damaged record must never become a write: it would store an item under the null
  // handle, or a write of a kind nobody made.
  if (record.getHandle().isNull() || type < CMDeferredUpdate::kUpdate || type > CMDeferredUpdate::kDelete) {
    return CMReturnCode(CMLogRecord::kNotLogRecord);
  }
  update = std::make_unique<CMDeferredUpdate>(static_cast<CMDeferredUpdate::_Kind>(type),
                                              record.getReturnedDataRecord());
  return CMReturnCode();
}
