#pragma once
// The XML configuration document as the export writes it: the tag table, the head, the
// escaping, the indentation, and ZebXmlBlocks, which hands the document's lines out in
// blocks of at most 4000 characters (one block per row of the export and import table).
//
// ZebXmlBlocks fit-tests every line it is given, whatever the line is (start and end tag,
// element, attribute line, global-variable line): a line that does not fit in the current
// block waits, in order, for the next one, and a line longer than a block is cut into
// pieces, each piece but the last filling its block to 3998 characters and a line feed,
// each starting with the line's indentation. So no block ever passes 4000 characters and
// the blocks joined in order give the document exactly. A value object, used by one
// request at a time.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <string>
#include <string_view>

// The version a head names.
inline constexpr const char* kZebXmlVersion = "03.70.01";

// One row of the tag table.
struct ZebXmlTag {
  const char* tag;
  std::int32_t code;      // the object type of an item element; negative for the others
  std::int32_t level;     // -1: read first as an attribute name
  std::int32_t itemFlag;  // the reader completes the items read so far at this tag
};

inline constexpr int kZebXmlTagCount = 29;
// The tag table in its order.
const ZebXmlTag (&zeb_XmlTags())[kZebXmlTagCount];
// The tag of an item element of the object type: the table's row with that code among
// the item rows, else "UNKNOWN" and the decimal type.
std::string zeb_XmlItemTag(std::int32_t objectType);

// The kinds of export the head names.
enum class ZebXmlKind { kFull = 1, kPartial = 2, kExtended = 3 };

// The date and time of a head: the C locale's date ("%x") and the 8 characters of its
// time, in local time.
void zeb_XmlDateTime(std::time_t when, std::string& date, std::string& time);

// The three head lines and the empty line after the DOCTYPE line, ending with the CNFG
// start tag and its line feed. `when` gives Date and Time in local time, written as the
// C locale writes a date and a time ("%x %X").
std::string zeb_XmlHead(ZebXmlKind kind, const char* appl, std::int32_t level, std::time_t when);

// The value with "&", "<", ">", the double quote and the apostrophe replaced by their
// entities, and line feed, carriage return and tab by character references, so that
// element data and attribute values read back as they were.
void zeb_AppendEscapedXml(std::string& out, std::string_view value);
std::string zeb_EscapeXml(std::string_view value);
// Appends a named element: "<name>" the value escaped "</name>", without indentation or
// line feed.
void zeb_AppendXmlElement(std::string& out, std::string_view name, std::string_view value);

// Blanks before a line inside `open` item elements: 2 x open + 2, at most 32.
int zeb_XmlIndent(int open);

class ZebXmlBlocks {
 public:
  static constexpr std::size_t kBlockSize = 4000;
  // A block holding this many characters is full enough to be handed out.
  static constexpr std::size_t kFillMark = 3488;
  // A piece of a line longer than a block fills its block to this many characters
  // before its line feed.
  static constexpr std::size_t kPieceEnd = 3998;

  // Appends the line `text` (without line feed) indented by `indent` blanks, followed by
  // a line feed: into the current block when it fits, else behind what waits.
  void line(int indent, std::string_view text);
  // A named element: "<name>" value escaped "</name>".
  void element(int indent, std::string_view name, std::string_view value);

  // Starts the next block: the lines that waited go in first, as far as they fit.
  void nextBlock();
  const std::string& block() const { return block_; }
  // Whether lines wait for the next block (the current one takes no more).
  bool waiting() const { return !waiting_.empty(); }
  // Whether the current block takes no more lines: lines wait, or it reached the mark.
  bool full() const { return waiting() || block_.size() >= kFillMark; }

 private:
  struct Line {
    int indent;
    std::string text;
    std::size_t done = 0;  // characters of a long line already handed out
  };
  // Puts as much of the line as fits into the block; true when all of it went.
  bool place(Line& line);

  std::string block_;
  std::deque<Line> waiting_;
  std::string scratch_;  // the element being written, kept to spare an allocation each
};
