/*
 * Tests the text helpers: a hex dump written to the trace, lists packed into one delimited string,
 * and small character tools. The dump tests go mostly through snap, which captures the trace lines
 * for comparison with exact texts. The list tests hand a vector to the pack and unpack functions
 * as an opaque context, which the callbacks readItems and collect cast back. Packing and unpacking
 * are each checked against fixed strings and then against each other.
 */
#include "foundation/text_utils.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/host_info.h"
#include "tests/support/capture_trace.h"
#include "tests/support/scoped_setting.h"

namespace text_utils_test {

// The dump header contains the block's address, which can differ from run to run, so expected
// headers are built from the live pointer.
std::string addressOf(const void* p) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", p);
  return buf;
}

// Runs SnapHex under a capturing sink and answers the trace texts. A given length replaces the
// data size, so a test can pass 0 or a negative count along with a valid pointer.
std::vector<std::string> snap(const std::vector<unsigned char>& data, const char* title,
                              const char* file = nullptr, const char* function = nullptr,
                              int line = 0, std::optional<int> length = std::nullopt) {
  zebtest::CapturingTraceSink sink;
  int n = length.value_or(static_cast<int>(data.size()));
  EXPECT_EQ(SnapHex(data.data(), n, title, file, function, line), 0);
  for (const auto& l : sink.lines()) EXPECT_EQ(l.unit, "ZEBCCMUT");
  return sink.texts();
}

// The dump reaches the trace file of the default sink, not only an installed sink.
TEST(SnapHex, DumpReachesTheTraceFile) {
  const std::string path = zebtest::makeScratchDir("snaphex") + "/trace.log";
  const std::vector<unsigned char> data = {'d', 'u', 'm', 'p'};
  {
    zebtest::ScopedSetting file("ZEB_TRACE_FILE", path);
    EXPECT_EQ(SnapHex(data.data(), 4, "To the file", nullptr, nullptr, 0), 0);
  }
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_NE(all.str().find("ZEBCCMUT To the file   @"), std::string::npos) << all.str();
  EXPECT_NE(all.str().find("0000-64756D70 "), std::string::npos) << all.str();
}

TEST(SnapHex, ShortLastLineKeepsItsWidthAndPercentIsLiteral) {
  std::vector<unsigned char> data(40);
  for (int i = 0; i < 40; ++i) data[i] = static_cast<unsigned char>(i);
  auto lines = snap(data, "Block %s");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "Block %s   @" + addressOf(data.data()) + "(40)");
  EXPECT_EQ(lines[1], "0000-00010203 04050607 08090A0B 0C0D0E0F *................*");
  EXPECT_EQ(lines[2], "0010-10111213 14151617 18191A1B 1C1D1E1F *................*");
  EXPECT_EQ(lines[3], "0020-20212223 24252627                   * !\"#$%&'        *");
  // The width of 59 is 5 for the offset and dash, 4 x 9 for the hex groups with their blanks, and
  // 18 for 16 characters between two stars. A short last line is padded in both columns.
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 59u);
}

TEST(SnapHex, PrintableRangeIsShownAsCharacters) {
  // The bytes sit on the edges of the printable range: 0x20 and 0x7E appear as characters, while
  // 0x1F, 0x7F and everything above become dots.
  std::vector<unsigned char> data = {0x1F, 0x20, 'A', 0x7E, 0x7F, 0x80, 0xFF, '%'};
  auto lines = snap(data, "");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "0000-1F20417E 7F80FF25                   *. A~...%        *");
}

// Repeats of a printed line are replaced by a count only when there are at least two, and the last
// line of the block is printed even if it repeats. With four equal lines, 0000 is printed, 0010
// and 0020 are counted, and 0030 is printed as the last.
TEST(SnapHex, RepeatedLinesCollapse) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;  // each entry: 16 (or fewer for the last) bytes
    std::vector<std::string> expected;
  };
  const std::string a(16, 'A'), b(16, 'B'), c(16, 'C');
  const std::string lineA = "41414141 41414141 41414141 41414141 *AAAAAAAAAAAAAAAA*";
  const std::string lineB = "42424242 42424242 42424242 42424242 *BBBBBBBBBBBBBBBB*";
  const std::string lineC = "43434343 43434343 43434343 43434343 *CCCCCCCCCCCCCCCC*";
  std::vector<Case> cases = {
      {"four equal lines",
       {a, a, a, a},
       {"0000-" + lineA, "    *** 2 lines same as above ***", "0030-" + lineA}},
      {"one repeat is printed", {a, a, a}, {"0000-" + lineA, "0010-" + lineA, "0020-" + lineA}},
      {"last line always printed",
       {a, a, a, a, "AAAAAA"},
       {"0000-" + lineA, "    *** 3 lines same as above ***",
        "0040-41414141 4141                       *AAAAAA          *"}},
      {"runs end at the first different line",
       {a, a, b, b, b, c},
       {"0000-" + lineA, "0010-" + lineA, "0020-" + lineB, "    *** 2 lines same as above ***",
        "0050-" + lineC}},
      {"run followed by a different line",
       {a, a, a, b, c},
       {"0000-" + lineA, "    *** 2 lines same as above ***", "0030-" + lineB, "0040-" + lineC}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    std::vector<unsigned char> data;
    // The entries are joined into one block, so only the last may be shorter than 16 bytes; a
    // short one earlier would shift all lines after it.
    for (const auto& l : tc.lines) data.insert(data.end(), l.begin(), l.end());
    EXPECT_EQ(snap(data, ""), tc.expected);
  }
}

// The source place appears only when both a non-empty file and a function are given. The path is
// cut after its last backslash, and at a slash only if it has no backslash, so
// "d:/mixed\dir/f.cpp" leaves "dir/f.cpp". With neither a title nor a place the header is dropped.
TEST(SnapHex, HeaderVariants) {
  std::vector<unsigned char> data(16, 0);
  const std::string at = "@" + addressOf(data.data()) + "(16)";
  struct Case {
    const char* title;
    const char* file;
    const char* function;
    std::string header;  // empty: no header line
  } cases[] = {
      {"T", "C:\\src\\zeb\\ccmth.cpp", "start", "T   " + at + " ccmth.cpp:start(42)"},
      {"T", "/src/zeb/ccmth.cpp", "start", "T   " + at + " ccmth.cpp:start(42)"},
      {"T", "d:/mixed\\dir/f.cpp", "fn", "T   " + at + " dir/f.cpp:fn(42)"},
      {"T", "plain.cpp", "fn", "T   " + at + " plain.cpp:fn(42)"},
      {nullptr, "plain.cpp", "fn", "   " + at + " plain.cpp:fn(42)"},
      {"T", "", "fn", "T   " + at},
      {"T", "plain.cpp", nullptr, "T   " + at},
      {"", nullptr, nullptr, ""},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    auto lines = snap(data, c.title, c.file, c.function, 42);
    if (c.header.empty()) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].substr(0, 5), "0000-");
    } else {
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[0], c.header);
    }
  }
}

TEST(SnapHex, NoDataPrintsOnlyTheHeader) {
  std::vector<unsigned char> data(16, 7);
  // The header shows the length as it was passed, even -5, and no data line follows.
  for (int length : {0, -5}) {
    SCOPED_TRACE(length);
    auto lines = snap(data, "Empty", nullptr, nullptr, 0, length);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Empty   @" + addressOf(data.data()) + "(" + std::to_string(length) + ")");
  }
}

// Answers 1 with the item filled in while the index is inside the vector, and 0 to end the list.
int readItems(void* context, int index, std::string& item) {
  auto* items = static_cast<std::vector<std::string>*>(context);
  if (index >= static_cast<int>(items->size())) return 0;
  item = (*items)[index];
  return 1;
}

void collect(void* context, int index, const char* item) {
  auto* items = static_cast<std::vector<std::string>*>(context);
  // Items must arrive in order from index 0, so the index has to equal the number collected so
  // far.
  EXPECT_EQ(index, static_cast<int>(items->size()));
  // The text is copied into a string of its own, so nothing collected depends on the item pointer
  // after the call.
  items->push_back(item);
}

// The packed form is the count and a delimiter, then each item closed by a delimiter, with
// delimiters inside an item doubled. An empty item is written as one blank. An item that starts
// with the blank or the delimiter gets an extra blank in front, so "#b" after "a" gives "a# ##b#"
// and its doubled delimiter cannot run into the one closing "a".
TEST(PackedList, Pack) {
  struct Case {
    std::vector<std::string> items;
    char delimiter;
    char blank;
    const char* packed;
  } cases[] = {
      {{"key", "", "a#b"}, '#', ' ', "3#key# #a##b#"},
      {{"x", ""}, '#', ' ', "2#x# #"},
      {{" x"}, '#', ' ', "1#  x#"},
      {{}, '#', ' ', "0#"},
      {{"##", "x#"}, '#', ' ', "2# #####x###"},
      {{"a", "#b"}, '#', ' ', "2#a# ##b#"},
      {{"", ".a", "b@c"}, '@', '.', "3@.@..a@b@@c@"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.packed);
    std::string result;
    PackWithDelimeters(readItems, &c.items, result, c.delimiter, c.blank);
    EXPECT_EQ(result, c.packed);
  }
}

TEST(PackedList, PackAppendsToTheResult) {
  std::vector<std::string> items = {"x"};
  std::string result = "pre";
  PackWithDelimeters(readItems, &items, result, '#', ' ');
  EXPECT_EQ(result, "pre1#x#");
}

// The answer points at the delimiter that closes the last item, not past it: in "2#a#b#tail" that
// is offset 5. If the text ends before the count is reached, the rest becomes the last item and
// the answer is the terminator, so "3#a#rest" gives two items and offset 8. A missing number
// before the first delimiter counts as 0, and a text without a delimiter answers null.
TEST(PackedList, Unpack) {
  struct Case {
    const char* text;
    std::vector<std::string> items;
    long end;  // offset of the answer in the text; -1 for null
  } cases[] = {
      {"3#key# #a##b#", {"key", "", "a#b"}, 12},
      {"2#x# #", {"x", ""}, 5},
      {"1#  x#", {" x"}, 5},
      {"0#rest", {}, 1},
      {"#x#", {}, 0},
      {"2#a#b#tail", {"a", "b"}, 5},
      {"3#a#rest", {"a", "rest"}, 8},
      {"3#a#", {"a", ""}, 4},
      {"2#a##", {"a#"}, 5},
      {"2######x###", {"##", "x#"}, 10},
      // Doubled delimiters pair from the left, so a later item that starts with the
      // delimiter cannot be told from one that ends with it.
      {"2#a###b#", {"a#", "b"}, 7},
      {"no delimiter", {}, -1},
      {"", {}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> got;
    const char* end = UnpackWithDelimeters(collect, &got, c.text, '#', ' ');
    EXPECT_EQ(got, c.items);
    if (c.end < 0) {
      EXPECT_EQ(end, nullptr);
    } else {
      EXPECT_EQ(end, c.text + c.end);
    }
  }
}

TEST(PackedList, RoundTrip) {
  std::vector<std::vector<std::string>> lists = {
      {"##", "a#b", " ", "  x", "", "x#", "plain"},
      {"", "", ""},
      {"#"},
      {"a", "#b"},
      {"a#", "#b", "##"},
      {"@x", "#"},
  };
  for (auto& items : lists) {
    std::string packed;
    PackWithDelimeters(readItems, &items, packed, '#', ' ');
    SCOPED_TRACE(packed);
    std::vector<std::string> got;
    const char* end = UnpackWithDelimeters(collect, &got, packed.c_str(), '#', ' ');
    EXPECT_EQ(got, items);
    // The packed text ends with the closing delimiter of its last item, which is where unpacking
    // stops.
    EXPECT_EQ(end, packed.c_str() + packed.size() - 1);
  }
}

// The change is made in place and the same pointer is answered. Only a to z change; their
// neighbours ` and { and the bytes above 0x7F stay.
TEST(TextTools, TranslateToUpper) {
  char text[] = "abc-xyz{`}AZ\xe4\xc4 09";
  EXPECT_EQ(TranslateToUpper(text), text);
  EXPECT_STREQ(text, "ABC-XYZ{`}AZ\xe4\xc4 09");
}

// Only blanks are cut, so a tab at the end also protects the blank before it.
TEST(TextTools, RemoveTrailingBlanks) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"abc   ", "abc"}, {"   ", ""}, {"a \t", "a \t"}, {"", ""}, {" a b ", " a b"}, {"x", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    std::string buffer(c.in);
    char* text = buffer.data();
    RemoveTrailingBlanks(text);
    EXPECT_STREQ(text, c.out);
  }
}

// A 0x prefix is optional, reading stops at the first character that is no hex digit, and a text
// without digits gives 0.
TEST(TextTools, ConvertExternalHexToBin) {
  struct Case {
    const char* text;
    unsigned long value;
  } cases[] = {
      {"1F", 31}, {"0x1F", 31}, {"ff", 255}, {"0", 0}, {"", 0}, {"zz", 0},
      {"FFFFFFFF", 0xFFFFFFFFul}, {"10 trailing", 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ConvertExternalHexToBin(c.text), c.value);
  }
}

TEST(TextTools, NTGetNameIsTheHostNameCut) {
  const std::string name = zebhost::hostName();
  char buffer[256];
  NT_GetName(buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer), name.substr(0, 255));
  // The array starts without a terminator, so the string built from it below ends correctly only
  // if NT_GetName writes one. Size 3 leaves room for two characters.
  char small[3] = {'x', 'x', 'x'};
  NT_GetName(small, sizeof small);
  EXPECT_EQ(std::string(small), name.substr(0, 2));
}

TEST(TextTools, CharacterTables) {
  struct Case {
    void (*set)(char*);
    std::string cleared;
  } cases[] = {
      {tabSetA_Z, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"},
      {tabSeta_z, "abcdefghijklmnopqrstuvwxyz"},
      {tabSet0_9, "0123456789"},
      {tabSet_S1, "%./_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cleared);
    char table[256];
    // Filling with 1 shows both faults: an entry that was not cleared and one that was cleared
    // wrongly.
    std::memset(table, 1, sizeof table);
    c.set(table);
    for (int i = 0; i < 256; ++i) {
      bool cleared = i != 0 && c.cleared.find(static_cast<char>(i)) != std::string::npos;
      EXPECT_EQ(table[i], cleared ? 0 : 1) << i;
    }
  }
}

}  // namespace text_utils_test
