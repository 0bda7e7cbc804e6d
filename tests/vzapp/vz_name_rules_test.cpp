// The rule book's name syntax: middleware names and namelists, storage classes, cipher
// suites, exit names and exit data by platform, and the HP NonStop forms, each
// as one table of texts with the platform that decides.

#include <gtest/gtest.h>

#include <string>

#include "vzapp/core/vz_attributes.h"

namespace vz_name_rules_test {

using R = CMVZAttributes;

constexpr int kClientConnection = 4096 + 19;
// Resource type for every exit name row but the two that test the 128-character mainframe limit.
constexpr int kSender = 4096 + 9;

// One row shared by the cipher suite and home terminal tests. The rows are filled by position, so
// a change in field order would alter both tables.
struct TextCase {
  const char* text;  // null: a missing text
  int platform;
  // Compared with EXPECT_EQ, so the rule must return exactly 1 or 0. Another nonzero value would
  // fail.
  int valid;
};

// Builds the trace label for a failing row. The null check comes first because a std::string must
// not be made from a null pointer, and the quotes make leading and trailing blanks visible.
std::string shown(const char* text) { return text == nullptr ? "(null)" : "'" + std::string(text) + "'"; }

TEST(NameRules, BlankAndMiddlewareNames) {
  struct Case {
    const char* text;
    int blank;
    int name;
    int list;
  };
  // The table keeps only the pointer from c_str(), so this string has to outlive the loop and stay
  // unchanged.
  const std::string longName(300, 'Q');
  // Blank and valid are separate answers: null and the empty text are blank yet accepted as names,
  // while blanks and a tab are blank and refused. A comma is refused in a name but separates names
  // in a list.
  const Case cases[] = {
      {nullptr, 1, 1, 1},
      {"", 1, 1, 1},
      {" \t ", 1, 0, 0},
      {"SYSTEM.DEF/Q_1%a", 0, 1, 1},
      {"A B", 0, 0, 0},
      {"A-B", 0, 0, 0},
      {"\xC3\xA9", 0, 0, 0},      // bytes from 0x80 up
      {"A,B", 0, 0, 1},
      {",A,,B,", 0, 0, 1},        // empty pieces are skipped
      {"A,B C", 0, 0, 0},
      {longName.c_str(), 0, 1, 1},  // length plays no part
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.text));
    EXPECT_EQ(R::isBlank(c.text), c.blank);
    EXPECT_EQ(R::isValidVZName(c.text), c.name);
    EXPECT_EQ(R::isValidVZNamelist(c.text), c.list);
    // Path names have no column because every row expects 1, even the rows that fail as names.
    EXPECT_EQ(R::isValidPathName(c.text), 1);
  }
}

TEST(NameRules, StorageClassNames) {
  struct Case {
    const char* text;
    // The length limit is the caller's argument, not a fixed part of the rule: "ABC" has valid
    // characters but fails against a maximum of 2, just as nine characters fail against 8.
    int maximum;
    int valid;
  };
  const Case cases[] = {
      {"", 8, 1},          {nullptr, 8, 1},     {"SYSTEMST", 8, 1},  {"SYSTEMST9", 8, 0},
      {"A1", 8, 1},        {"1A", 8, 0},        {"Ab", 8, 0},        {"A_B", 8, 0},
      {"ABC", 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.text) + " " + std::to_string(c.maximum));
    EXPECT_EQ(R::isValidStgClassName(c.text, c.maximum), c.valid);
  }
}

TEST(NameRules, CipherSuites) {
  // Rows that repeat a suite show that the platform decides: DES_SHA_EXPORT1024 passes on 3 but
  // not on 4 or 11, while RC4_56_SHA_EXPORT1024 passes on 11 but not on 1 or 4. An all-blank text
  // passes, yet one blank after a known suite fails.
  const TextCase cases[] = {
      {nullptr, 3, 1},
      {"", 3, 1},
      {"   ", 1, 1},
      {"NULL_MD5", 3, 1},
      {"null_md5", 3, 0},  // exact case
      {"NULL_MD5 ", 3, 0},
      {"RC4_SHA_US", 1, 1},
      {"UNKNOWN_SPEC", 999, 0},
      {"RC4_56_SHA_EXPORT1024", 1, 0},
      {"RC4_56_SHA_EXPORT1024", 4, 0},
      {"RC4_56_SHA_EXPORT1024", 11, 1},
      {"DES_SHA_EXPORT1024", 11, 0},
      {"DES_SHA_EXPORT1024", 4, 0},
      {"DES_SHA_EXPORT1024", 3, 1},
      {"TLS_RSA_WITH_AES_128_CBC_SHA", 999, 1},
      {"TLS_RSA_WITH_AES_256_CBC_SHA", 999, 1},
      {"TLS_RSA_WITH_AES_128_CBC_SHA", 3, 0},
      {"TLS_RSA_WITH_AES_256_CBC_SHA", 11, 0},
      {"AES_SHA_US", 4, 1},
      {"AES_SHA_US", 999, 0},
      {"TRIPLE_DES_SHA_US", 4, 0},
      {"TRIPLE_DES_SHA_US", 11, 1},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(shown(c.text) + " on " + std::to_string(c.platform));
    // The platform comes first here, whereas the other platform rules in these tests take the text
    // first.
    EXPECT_EQ(R::isValidCipherSpec(c.platform, c.text), c.valid);
  }
}

TEST(NameRules, ExitNames) {
  const std::string list9 = "A,B,C,D,E,F,G,H,I";
  const std::string list8 = "A,B,C,D,E,F,G,H";
  // "LIB(" and ")" add 5 characters to the entry point, so 124 gives 129 and 123 gives 128, one on
  // each side of the limit.
  const std::string long129 = "LIB(" + std::string(124, 'e') + ")";
  const std::string long128 = "LIB(" + std::string(123, 'e') + ")";
  // Seven names of 128 characters and their commas are 902 characters, eight are 1031.
  std::string list902 = long128;
  // The string already holds one name, so six passes make seven: 7 * 128 + 6 commas = 902.
  for (int i = 1; i < 7; ++i) list902 += "," + long128;
  const std::string list1031 = list902 + "," + long128;
  const std::string mainframe129(129, 'M');
  struct Case {
    std::string name;
    // A std::string cannot hold null, so this flag makes the call pass nullptr instead of the
    // name.
    bool missing;
    int platform;
    int list;
    int resourceType;
    int valid;
  };
  // In the blank-padded form, the library may stop early or fill all 10 places: "LIBRARY" with
  // three blanks passes, but "LIB" with two blanks is only 5 characters and fails. On the
  // mainframe, the client connection type raises the 8-character limit to 128.
  const Case cases[] = {
      {"", true, 3, 1, kSender, 0},
      {"", false, 3, 1, kSender, 0},
      // NonStop: any name of at most 128 characters.
      {std::string(128, '?'), false, 13, 0, kSender, 1},
      {std::string(129, '?'), false, 13, 0, kSender, 0},
      // Library(entry point) on the workstation and Unix platforms.
      {"ABC(def)", false, 11, 0, kSender, 1},
      {"ABC.DLL(def)", false, 11, 0, kSender, 0},
      {"ABC.DLL(def)", false, 2, 0, kSender, 0},
      {"ABC.DLL(def)", false, 996, 0, kSender, 0},
      {"ABC(def)", false, 999, 0, kSender, 1},
      {"ABC.DLL(def)", false, 999, 0, kSender, 1},
      {"/opt/exits/lib(entry)", false, 3, 0, kSender, 1},
      {"ABC(def) ", false, 3, 0, kSender, 0},
      {"ABC(", false, 3, 0, kSender, 0},
      {"ABCdef)", false, 3, 0, kSender, 0},
      {"AB C(def)", false, 3, 0, kSender, 0},
      {long128, false, 3, 0, kSender, 1},
      {long129, false, 3, 0, kSender, 0},
      // Lists only where allowed, each piece a single name.
      {"A(b),C(d)", false, 3, 1, kSender, 1},
      {"A(b),C(d)", false, 3, 0, kSender, 0},
      {"A(b),,C(d)", false, 3, 1, kSender, 0},
      {list902, false, 3, 1, kSender, 1},
      {list1031, false, 3, 1, kSender, 0},
      // The mainframe: up to 8 characters of its set, no leading digit, up to 8 pieces.
      {"EXIT$#@1", false, 1, 0, kSender, 1},
      {"EXIT12345", false, 1, 0, kSender, 0},
      {"1EXIT", false, 1, 0, kSender, 0},
      {"exit", false, 1, 0, kSender, 0},
      {list8, false, 1, 1, kSender, 1},
      {list9, false, 1, 1, kSender, 0},
      {mainframe129.substr(0, 128), false, 1, 0, kClientConnection, 1},
      {mainframe129, false, 1, 0, kClientConnection, 0},
      // Kestrin: a 10-character program, blank-padded, then a library of up to 10.
      {"PROGRAM   LIBRARY", false, 4, 0, kSender, 1},
      {"PROGRAMXYZLIB", false, 4, 0, kSender, 1},
      {"PROGRAM   LIBRARY   ", false, 4, 0, kSender, 1},
      {"PROGRAM   LIB  ", false, 4, 0, kSender, 0},
      {"PROG RAM  LIB", false, 4, 0, kSender, 0},
      {"PROGRAM   ", false, 4, 0, kSender, 0},
      {"PROGRAM   LIBRARY1234", false, 4, 0, kSender, 0},
      {"PROGRAM   LIB,PROGRAM   LIB", false, 4, 1, kSender, 1},
      // Platforms without rules for exits take any name.
      {"any thing", false, 12, 0, kSender, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.missing ? "(null)" : "'" + c.name + "'") << " on " << c.platform
                                    << " list " << c.list << " type " << c.resourceType);
    EXPECT_EQ(R::isValidExitName(c.missing ? nullptr : c.name.c_str(), c.platform, c.list, c.resourceType),
              c.valid);
  }
}

TEST(NameRules, ExitData) {
  const std::string nine = "a,b,c,d,e,f,g,h,i";
  const std::string eleven = "a,b,c,d,e,f,g,h,i,j,k";
  const std::string piece32(32, 'd');
  const std::string piece33(33, 'd');
  // The valid piece comes first, so a check that stopped after one piece would wrongly accept this
  // text.
  const std::string twoPieces = piece32 + "," + piece33;
  struct Case {
    const char* text;
    int platform;
    int valid;
  };
  // The number of pieces allowed depends on the platform: nine fail on 1 but pass on 4 and 11, and
  // eleven fail on 4. An empty piece is accepted here, unlike in a list of exit names.
  const Case cases[] = {
      {nullptr, 1, 1},
      {"", 1, 1},
      {nine.c_str(), 1, 0},
      {nine.c_str(), 11, 1},
      {nine.c_str(), 4, 1},
      {eleven.c_str(), 4, 0},
      {piece32.c_str(), 3, 1},
      {piece33.c_str(), 3, 0},
      {twoPieces.c_str(), 11, 0},
      {"a,,b", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.text) + " on " + std::to_string(c.platform));
    EXPECT_EQ(R::isValidExitData(c.text, c.platform), c.valid);
  }
  // Long lists of short pieces: 1000 characters or more are too long on the library platforms.
  std::string pieces;
  while (pieces.size() < 998) pieces += "dd,";
  // Each pass adds three characters, so the loop goes from 996 to 999, the longest length accepted
  // here.
  pieces.resize(999);
  EXPECT_EQ(R::isValidExitData(pieces.c_str(), 3), 1);
  // The text now ends in a comma and a one-character piece. No piece is near 32 characters, so
  // only the total of 1000 can cause the refusal.
  pieces += "d";
  EXPECT_EQ(R::isValidExitData(pieces.c_str(), 3), 0);
  EXPECT_EQ(R::isValidExitData(pieces.c_str(), 12), 1);
}

TEST(NameRules, NonStopFilesVolumesAndProcesses) {
  struct Case {
    const char* text;
    int file;
    int volume;
    int process;
  };
  // Each text is judged by all three rules. Eight characters after the "$" still make a volume,
  // but "$DATA1234" is too long for a process. A leading digit, as in "$1A", is allowed for a
  // volume and refused for a process.
  const Case cases[] = {
      {"$VOL.SUB.FILE", 1, 0, 0},
      {"$VOLUME12.SUBVOL12.FILENAME", 1, 0, 0},
      {"$VOLUME123.SUB.FILE", 0, 0, 0},
      {"$V.S.F", 1, 0, 0},
      {"$.S.F", 0, 0, 0},
      {"$VOL.SUB", 0, 0, 0},
      {"$VOL.SUB.FILE.X", 0, 0, 0},
      {"VOL.SUB.FILE", 0, 0, 0},
      {"$DATA", 0, 1, 1},
      {"$DATA1234", 0, 1, 0},
      {"$DATA12345", 0, 0, 0},
      {"$", 0, 0, 0},
      {"$A$B", 0, 0, 0},
      {"$A1", 0, 1, 1},
      {"$1A", 0, 1, 0},
      {"", 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.text));
    EXPECT_EQ(R::isValidFileName(c.text, 13), c.file);
    EXPECT_EQ(R::isValidVolume(c.text, 13), c.volume);
    EXPECT_EQ(R::isValidTandemProcess(c.text, 13), c.process);
    // Any text on other platforms.
    EXPECT_EQ(R::isValidFileName(c.text, 3), 1);
    EXPECT_EQ(R::isValidVolume(c.text, 11), 1);
    EXPECT_EQ(R::isValidTandemProcess(c.text, 1), 1);
  }
}

TEST(NameRules, NonStopNameKinds) {
  struct Case {
    const char* text;
    // An unknown kind is refused whatever the text: "$TERM" is a valid device, so the rows with 4
    // and -1 can fail only on the kind.
    int kind;
    int valid;
  };
  // A C++ literal needs two backslashes for one, so "\\SYS1234" is a backslash and seven
  // characters, the longest node accepted here.
  const Case cases[] = {
      {"\\SYS", R::kNSKNode, 1},        {"\\SYS1234", R::kNSKNode, 1},   {"\\SYS12345", R::kNSKNode, 0},
      {"\\1SYS", R::kNSKNode, 0},       {"\\", R::kNSKNode, 0},          {"$SYS", R::kNSKNode, 0},
      {"$TERM", R::kNSKDevice, 1},      {"$T-1", R::kNSKDevice, 0},      {"#A", R::kNSKQualifier, 1},
      {"#1", R::kNSKQualifier, 0},      {"$123", R::kNSKNumberedDevice, 1}, {"$12345", R::kNSKNumberedDevice, 1},
      {"$123456", R::kNSKNumberedDevice, 0}, {"$000", R::kNSKNumberedDevice, 0},
      {"$1A", R::kNSKNumberedDevice, 0},    {"$TERM", 4, 0},             {"$TERM", -1, 0},
      {nullptr, R::kNSKDevice, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(shown(c.text) + " kind " + std::to_string(c.kind));
    EXPECT_EQ(R::isValidNSKResource(c.text, c.kind), c.valid);
  }
}

TEST(NameRules, HomeTerminals) {
  // The node and the qualifier are optional, but the device, named or numbered, is required: "#A"
  // and "\\SYS" fail alone. The longest form is three parts of 8 characters and two dots, 3 * 8 +
  // 2 = 26.
  const TextCase cases[] = {
      {"\\SYS.$TERM.#A", 13, 1},
      {"\\SYS.$TERM", 13, 1},
      {"\\SYS.$123", 13, 1},
      {"$TERM.#A", 13, 1},
      {"$TERM", 13, 1},
      {"$123", 13, 1},
      {"\\SYS.", 13, 0},            // a node followed by a lone "."
      {"\\SYS.$TERM.", 13, 0},
      {"\\SYS.$TERM.#A.B", 13, 0},  // no fourth part
      {"$TERM.$TERM", 13, 0},
      {"#A", 13, 0},
      {"\\SYS", 13, 0},
      {"\\SYS1234.$TERM123.#QUAL123", 13, 1},  // the longest: 26 characters
      {"\\SYS.", 3, 1},             // any text on other platforms
      {"anything at all", 11, 1},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(shown(c.text) + " on " + std::to_string(c.platform));
    EXPECT_EQ(R::isValidHomeTerminal(c.text, c.platform), c.valid);
  }
}

}  // namespace vz_name_rules_test
