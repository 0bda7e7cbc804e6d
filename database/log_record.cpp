#include "database/log_record.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <utility>

#include "foundation/byte_scan.h"
#include "foundation/message_log.h"

namespace {

constexpr char kSeparator = '?';
// The marker of an older, unescaped line that another line continues (any other
// marker but the escaped ones ended such a record): still read, never written.
constexpr char kContinued = 'C';
// Markers of escaped lines.
constexpr char kEscapedContinued = '+';
constexpr char kEscapedLast = '=';
constexpr char kEscape = '\\';
constexpr int kOpenFailureMessage = 64;

constexpr char kHexDigits[] = "0123456789ABCDEF";

// The escape of one byte, or an empty view when the byte stands for itself.
std::string_view escapeOf(char byte) {
  switch (byte) {
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\0':
      return "\\0";
    default:
      return {};
  }
}

// The first byte of [at, end) that escapeOf escapes, or `end`: most stretches of a record
// hold no such byte, and a unit's log is megabytes.
const char* findEscaped(const char* at, const char* end) {
  return zebscan::findFirstOf<'\\', '\n', '\r', '\0'>(at, end);
}

// Cuts one record's text into escaped lines as it is handed over, piece by piece, so that
// a record is never put together in memory before it is cut: a unit's log is megabytes.
// An escape never straddles two lines, so each line reads back on its own.
class LineCutter {
 public:
  explicit LineCutter(std::string& out) : out_(out), marker_(out.size()) { out_ += kEscapedLast; }

  // The next piece of the record's text; with `endsAtNul` a NUL in it ends the record, as
  // it ends the C string the piece would be.
  void add(std::string_view piece, bool endsAtNul = false) {
    const char* at = piece.data();
    const char* const end = at + piece.size();
    while (at != end) {
      // Each byte is looked at once: the run up to the next byte to escape is copied in
      // pieces that fill the lines.
      const char* const run = findEscaped(at, end);
      while (at != run) {
        if (used_ == CMLogRecord::kChunkLength) nextLine();
        const std::size_t length =
            std::min<std::size_t>(CMLogRecord::kChunkLength - used_, static_cast<std::size_t>(run - at));
        out_.append(at, length);
        used_ += length;
        at += length;
      }
      if (at == end || (endsAtNul && *at == '\0')) return;
      const std::string_view escaped = escapeOf(*at);
      if (used_ + escaped.size() > CMLogRecord::kChunkLength) nextLine();
      out_ += escaped;
      used_ += escaped.size();
      ++at;
    }
  }
  void end() { out_ += '\n'; }

 private:
  void nextLine() {
    out_[marker_] = kEscapedContinued;
    out_ += '\n';
    marker_ = out_.size();
    out_ += kEscapedLast;
    used_ = 0;
  }

  std::string& out_;
  std::size_t marker_;  // where the marker of the line being written stands
  std::size_t used_ = 0;
};

int hexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

}  // namespace

void CMLogRecord::appendPrefix(std::string_view idText, int updateType, std::string& text) {
  char digits[12];
  char* const end = std::to_chars(digits, digits + sizeof digits, updateType).ptr;
  text += idText;
  text += kSeparator;
  text.append(digits, static_cast<std::size_t>(end - digits));
  text += kSeparator;
}

CMLogRecord::CMLogRecord(const CMWorkUnitId& id, const CMDeferredUpdate& update) {
  std::string text;
  appendPrefix(id.getString(), static_cast<int>(update.getKind()), text);
  appendText(text, update.getRecord());
  static_cast<std::string&>(*this) = std::move(text);
}

void CMLogRecord::appendLines(std::string_view idText, const CMDeferredUpdate& update, std::string& head,
                              std::string& out) {
  // Only the short head is put together (in room kept from record to record); the
  // attribute text, nearly all of a record, is cut into lines where it lies.
  head.clear();
  appendPrefix(idText, static_cast<int>(update.getKind()), head);
  appendFields(head, update.getRecord());
  LineCutter lines(out);
  lines.add(head);
  lines.add(update.getRecord().getData().getAttributeText(), true);
  lines.end();
}

CMLogRecord::CMLogRecord(const CMWorkUnitId& id, std::span<const CMLogData> auditRows) {
  std::string text;
  appendPrefix(id.getString(), kAuditRows, text);
  const auto* bytes = reinterpret_cast<const unsigned char*>(auditRows.data());
  const std::size_t size = auditRows.size_bytes();
  text.reserve(text.size() + 2 * size);
  for (std::size_t i = 0; i < size; ++i) {
    text += kHexDigits[bytes[i] >> 4];
    text += kHexDigits[bytes[i] & 0x0F];
  }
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
  if (second == std::string::npos) return CMReturnCode(cmrc::kNotLogRecord);
  id_ = whole.substr(0, first);
  updateType_ = 0;
  try {
    updateType_ = std::stoi(whole.substr(first + 1, second - first - 1));
  } catch (const std::logic_error&) {
    // A field without digits (or out of range) reads as 0, as the C library reads it.
  }
  auditRows_.clear();
  if (updateType_ == kAuditRows) {
    // Whole rows, two digits a byte: anything else is a damaged record.
    const std::string_view digits = std::string_view(whole).substr(second + 1);
    constexpr std::size_t kRowDigits = 2 * sizeof(CMLogData);
    if (digits.empty() || digits.size() % kRowDigits != 0) return CMReturnCode(cmrc::kNotLogRecord);
    std::vector<CMLogData> rows(digits.size() / kRowDigits);
    auto* bytes = reinterpret_cast<unsigned char*>(rows.data());
    for (std::size_t i = 0; i < digits.size(); i += 2) {
      const int high = hexValue(digits[i]);
      const int low = hexValue(digits[i + 1]);
      if (high < 0 || low < 0) return CMReturnCode(cmrc::kNotLogRecord);
      bytes[i / 2] = static_cast<unsigned char>(high << 4 | low);
    }
    auditRows_ = std::move(rows);
    return CMReturnCode();
  }
  // The base parses the update's record; the object keeps its whole text.
  CMCollectableString::operator=(whole.substr(second + 1));
  const CMReturnCode rc = CMExternalizedData::parse();
  CMCollectableString::operator=(whole);
  return rc;
}

void CMLogRecord::appendLinesOf(std::string_view text, std::string& out) {
  if (text.empty()) return;
  LineCutter lines(out);
  lines.add(text);
  lines.end();
}

bool CMLogRecord::unescape(std::string_view text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != kEscape) {
      out += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case '0':
        out += '\0';
        break;
      default:
        return false;
    }
  }
  return true;
}

CMReturnCode CMDataBaseLogReader::open(const std::filesystem::path& path) {
  if (file_.openForRead(path)) return CMReturnCode();
  messages_.LogError(kOpenFailureMessage, 0);
  return CMReturnCode(cmrc::kLogNotOpened);
}

unsigned CMDataBaseLogReader::getNextLogicalRecord(char* buffer, int size) {
  buffer[0] = '\0';
  if (!file_.readLine(buffer, size)) return cmrc::kEndOfLog;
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
  std::string plain;
  bool escaped = false;
  bool damaged = false;
  char line[kLineBuffer];
  char marker = 0;
  do {
    if (const unsigned rc = getNextLogicalRecord(line, sizeof line); rc != 0) {
      if (text.empty() && marker == 0) return CMReturnCode(rc);
      // A record whose continued lines run into the end of the file was cut off: it is
      // handed on torn, so that its unit is known and the record never applied.
      torn_ = true;
      break;
    }
    marker = line[0];
    const std::string_view chunk = marker != '\0' ? std::string_view(line + 1) : std::string_view();
    escaped = marker == kEscapedContinued || marker == kEscapedLast;
    if (!escaped) {
      text += chunk;
    } else if (CMLogRecord::unescape(chunk, plain)) {
      text += plain;
    } else {
      // Kept as it stands, so that the record still names its unit.
      damaged = true;
      text += chunk;
    }
  } while (marker == kContinued || marker == kEscapedContinued);
  if (!escaped) {
    // The older writer wrote no trailing blanks of its own; its reader dropped any.
    const std::size_t kept = text.find_last_not_of(' ');
    text.erase(kept == std::string::npos ? 0 : kept + 1);
  }
  if (text.empty()) return CMReturnCode(damaged || torn_ ? cmrc::kNotLogRecord : cmrc::kEndOfLog);
  // A NUL byte ends the record's text, as it ends every value the record holds.
  record = CMLogRecord(text.c_str());
  return damaged ? CMReturnCode(cmrc::kNotLogRecord) : CMReturnCode();
}

CMReturnCode CMDataBaseLogReader::getNextDeferredUpdate(std::unique_ptr<CMDeferredUpdate>& update,
                                                        std::vector<CMLogData>& auditRows, CMWorkUnitId& id) {
  update.reset();
  auditRows.clear();
  CMLogRecord record;
  const CMReturnCode read = getNextLogImage(record);
  if (read.bad() && read != CMReturnCode(cmrc::kNotLogRecord)) return read;
  const CMReturnCode parsed = record.parseRecord();
  id = record.getWorkUnitId();
  // A record whose escapes are damaged is damaged as a whole, whatever parsed of it.
  if (read.bad()) return read;
  if (parsed.bad()) return parsed;
  // A record cut off (at the end of a file that was truncated, or by a crash while it
  // was written) may still parse: it is damaged all the same, never applied short.
  if (torn_) return CMReturnCode(cmrc::kNotLogRecord);
  const int type = record.getUpdateType();
  if (type == CMLogRecord::kAuditRows) {
    auditRows = record.getAuditRows();
    return CMReturnCode();
  }
  // A damaged record must never become a write: it would store an item under the null
  // handle, or a write of a kind nobody made.
  if (record.getHandle().isNull() || type < CMDeferredUpdate::kUpdate || type > CMDeferredUpdate::kDelete) {
    return CMReturnCode(cmrc::kNotLogRecord);
  }
  update = std::make_unique<CMDeferredUpdate>(static_cast<CMDeferredUpdate::_Kind>(type),
                                              record.getReturnedDataRecord());
  return CMReturnCode();
}
