/*
 * Builds the text of an XML configuration document and cuts it into blocks of bounded size. Free
 * functions make the head, look up item tags in a fixed table and escape values. ZebXmlBlocks
 * takes finished lines through line() and element(), puts them into the current block or queues
 * them, and nextBlock() drops that block and refills it from the queue. A caller therefore has to
 * read block() before it calls nextBlock().
 */
#include "frontend/xml_document.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kVersion = kZebXmlVersion;
// Indexed by the ZebXmlKind value less 1, so the order has to follow the enum.
constexpr const char* kKindNames[] = {"FULL", "PARTIAL", "EXTENDED"};
// The rows that name item elements.
constexpr int kItemRows = 15;
constexpr int kMostIndent = 32;

// Row order matters: the first kItemRows rows are the ones zeb_XmlItemTag searches, so a new item
// row has to go before MODEL and raise both kItemRows and kZebXmlTagCount.
const ZebXmlTag kTags[kZebXmlTagCount] = {
    {"MGSYSGROUP", 1, 1, 1},   {"MGSYS", 2, 2, 1},        {"RSCGROUP", 3, 3, 1},     {"RESOURCE", 4, 4, 1},
    {"VRTOBJECT", 7, 2, 1},    {"PLACEHLDR", 64, 3, 1},   {"GRPMDLROOT", 27, 1, 1},  {"GRPMODEL", 11, 2, 1},
    {"RESMODELRF", 6, 3, 1},   {"RESMDLROOT", 28, 1, 1},  {"RESMODEL", 12, 2, 1},    {"MGSYSMDLROOT", 26, 1, 1},
    {"MGSYSMODEL", 10, 2, 1},  {"GRPMODELRF", 5, 3, 1},   {"VRTOBJMODEL", 15, 2, 1}, {"MODEL", 8, 0, 0},
    {"MODELROOT", 16, 0, 0},   {"CNFG", -1, 0, 0},        {"GLOBALVARS", -10, 1, 1}, {"GVAR", -11, 2, 0},
    {" ", 0, 0, 0},            {"GVNAME", -20, 3, 0},     {"GVVALUE", -21, 3, 0},    {"GVTYPE", -22, 3, 0},
    {"GVDESC", -23, 3, 0},     {"HANDLE", -30, 1, 0},     {"PARENT", -31, 1, 0},     {"RESTYPE", -32, -1, 0},
    {"ATTR", -39, -1, 0},
};

}  // namespace

const ZebXmlTag (&zeb_XmlTags())[kZebXmlTagCount] { return kTags; }

std::string zeb_XmlItemTag(std::int32_t objectType) {
  for (int i = 0; i < kItemRows; ++i) {
    // Type 64 gives PLACEHLDR; type 8 gives UNKNOWN8, because MODEL stands just past the item
    // rows.
    if (kTags[i].code == objectType) return kTags[i].tag;
  }
  return "UNKNOWN" + std::to_string(objectType);
}

void zeb_XmlDateTime(std::time_t when, std::string& date, std::string& time) {
  std::tm local{};
  localtime_r(&when, &local);
  // The C locale's date and time: the date runs to the first blank, the time is the 8
  // characters after it.
  char stamp[64] = {};
  std::strftime(stamp, sizeof stamp, "%x %X", &local);
  const char* blank = std::strchr(stamp, ' ');
  // Without a blank in the stamp, all of it becomes the date and the time stays empty.
  date = blank != nullptr ? std::string(stamp, static_cast<std::size_t>(blank - stamp)) : std::string(stamp);
  time = blank != nullptr ? std::string(blank + 1).substr(0, 8) : std::string();
}

std::string zeb_XmlHead(ZebXmlKind kind, const char* appl, std::int32_t level, std::time_t when) {
  std::string date;
  std::string time;
  zeb_XmlDateTime(when, date, time);

  std::string head = "<?xml version=\"1.0\" standalone=\"no\" ?>\n<!DOCTYPE CNFG SYSTEM \"zebcfg.dtd\">\n\n";
  head += "<CNFG Ver=\"";
  head += kVersion;
  head += "\" Appl=\"";
  zeb_AppendEscapedXml(head, appl);
  head += "\" Type=\"";
  head += kKindNames[static_cast<int>(kind) - 1];
  head += "\" Level=\"" + std::to_string(level) + "\" Date=\"";
  zeb_AppendEscapedXml(head, date);
  head += "\" Time=\"";
  zeb_AppendEscapedXml(head, time);
  // The closing line feed is required: ZebXmlExport::writeHead cuts the head at line feeds and
  // would never finish on a last line without one.
  head += "\">\n";
  return head;
}

// Copies unescaped runs whole: for "a<b" it appends "a", then "&lt;", then the tail "b". Each
// input character is looked at once, so the "&" of an inserted entity is not escaped again. The
// value must not be a view into `out`, whose storage may move as it grows.
void zeb_AppendEscapedXml(std::string& out, std::string_view value) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char* entity = nullptr;
    switch (value[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'': entity = "&apos;"; break;
      // A reader normalises line ends and, in attribute values, every white-space
      // character: as references they read back as they were.
      case '\n': entity = "&#10;"; break;
      case '\r': entity = "&#13;"; break;
      case '\t': entity = "&#9;"; break;
      default: continue;
    }
    out.append(value.substr(start, i - start));
    out += entity;
    start = i + 1;
  }
  out.append(value.substr(start));
}

std::string zeb_EscapeXml(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  zeb_AppendEscapedXml(out, value);
  return out;
}

int zeb_XmlIndent(int open) { return std::min(2 * open + 2, kMostIndent); }

void ZebXmlBlocks::line(int indent, std::string_view text) {
  const auto blanks = static_cast<std::size_t>(std::max(indent, 0));
  // Most lines fit where the block stands: no copy of the line is made for them.
  if (waiting_.empty() && block_.size() + blanks + text.size() + 1 <= kBlockSize) {
    block_.append(blanks, ' ');
    block_.append(text);
    block_ += '\n';
    return;
  }
  // Behind a waiting line nothing is placed directly, which keeps the document's order. An
  // overlong line may leave its first piece in an empty block here; it is then queued with `done`
  // already advanced.
  Line next{static_cast<int>(blanks), std::string(text)};
  if (waiting_.empty() && place(next)) return;
  waiting_.push_back(std::move(next));
}

void zeb_AppendXmlElement(std::string& out, std::string_view name, std::string_view value) {
  out += '<';
  out += name;
  out += '>';
  zeb_AppendEscapedXml(out, value);
  out += "</";
  out += name;
  out += '>';
}

void ZebXmlBlocks::element(int indent, std::string_view name, std::string_view value) {
  scratch_.clear();
  zeb_AppendXmlElement(scratch_, name, value);
  // The scratch text can be reused at once, since line() copies it into the block or into the
  // queue.
  line(indent, scratch_);
}

void ZebXmlBlocks::nextBlock() {
  block_.clear();
  while (!waiting_.empty() && place(waiting_.front())) waiting_.pop_front();
}

bool ZebXmlBlocks::place(Line& line) {
  const auto indent = static_cast<std::size_t>(line.indent);
  const std::size_t rest = line.text.size() - line.done;
  // The 1 is for the line feed.
  if (block_.size() + indent + rest + 1 <= kBlockSize) {
    block_.append(indent, ' ');
    block_.append(line.text, line.done, rest);
    block_ += '\n';
    return true;
  }
  // A line that can never fit goes out in pieces, each at the start of its own block so
  // that the reader sees a long line to join with the next.
  if (!block_.empty() || indent + rest + 1 <= kBlockSize) return false;
  // With indent 2 and 10000 characters, two blocks take 3996 each and the last 2008 go out as an
  // ordinary line. At least two characters always remain after a piece, so false is right: the
  // line stays queued. The indent has to be below kPieceEnd, or this subtraction wraps.
  const std::size_t piece = kPieceEnd - indent;
  block_.append(indent, ' ');
  block_.append(line.text, line.done, piece);
  block_ += '\n';
  line.done += piece;
  return false;
}
